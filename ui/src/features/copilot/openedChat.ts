/**
 * The reading of an opened chat's answers into their reply documents: a few
 * slices a frame, the first answer first, so that no task holds the page for
 * long however long they are. Reading again (another chat opened) or ending
 * (a new chat, the items replaced) stops the reading before it.
 */
import type { AssistantItem, PanelItem } from "./panelItems";
import { defaultNextFrame, textPrefix } from "./turnFeed";

/** The most text of an opened chat's answers read in one frame… */
export const OPEN_TEXT = 64 * 1024;
/**
 * …in slices of this many characters, as long as the frame's reading took
 * less than OPEN_MS. The opening itself reads one slice: its task has parsed
 * the chat and drawn the panel already, so a short chat shows whole at once
 * and a long one goes on from the next frame.
 */
export const OPEN_SLICE = 16 * 1024;
const OPEN_MS = 8;

export interface OpenedChatDeps {
  /** The panel's items; each answer among them has a fresh `doc`. */
  items: () => PanelItem[];
  setItems: (items: PanelItem[]) => void;
  /** The time in milliseconds. */
  now: () => number;
  /** Runs a callback before the next paint. */
  nextFrame?: ((callback: () => void) => void) | undefined;
}

export interface OpenedChatReader {
  /** Reads the answers of the items as they are now, from their start. */
  read(): void;
  /** Stops the reading under way, if any. */
  end(): void;
}

export function createOpenedChatReader(deps: OpenedChatDeps): OpenedChatReader {
  // The answers still being read: how far, by their place in the items.
  let shownChat = 0;
  return {
    read: () => {
      shownChat += 1;
      const mine = shownChat;
      const readTo = new Map<number, number>();
      deps.items().forEach((item, index) => {
        if (item.kind === "assistant") readTo.set(index, 0);
      });
      const step = (most = OPEN_TEXT) => {
        if (mine !== shownChat) return;
        const started = deps.now();
        let budget = most;
        const items = deps.items().slice();
        for (const [index, from] of readTo) {
          const item = items[index] as AssistantItem;
          const doc = item.doc!;
          let at = from;
          while (at < item.text.length && budget > 0 && deps.now() - started < OPEN_MS) {
            const size = Math.min(OPEN_SLICE, budget);
            // A slice never ends inside a character of two code units.
            const slice = textPrefix(item.text.slice(at, at + size), size) || item.text.slice(at, at + 2);
            doc.append(slice);
            at += slice.length;
            budget -= slice.length;
          }
          items[index] = { ...item, rev: doc.rev };
          if (at < item.text.length) {
            readTo.set(index, at);
            break;
          }
          readTo.delete(index);
        }
        deps.setItems(items);
        if (readTo.size > 0) (deps.nextFrame ?? defaultNextFrame)(() => step());
      };
      step(OPEN_SLICE);
    },
    end: () => {
      shownChat += 1;
    },
  };
}
