/**
 * The connect screen's state while it is shown: the saved list, the form, the
 * form's mode and its error box, and what the screen's buttons do. Each
 * showing of the screen makes a store of its own (a new form, a fresh list).
 *
 * The actions behind the form's buttons reject on failure; the view runs them
 * with `useAction`, which spins the button and puts the failure in the form's
 * error box. The list's own actions (load, edit, star, remove) show their
 * failures as toasts.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { ConnectResult, SavedConnection } from "../../api";
import { commonMessages, failureText, translator } from "../../i18n";
import type { ConfirmRequest, OpenConnection, ToastKind } from "../../state/app";
import type { VaultMode } from "../vault";
import type { ConnectApi } from "./api";
import {
  type ConnectionForm,
  formAfterSave,
  formForEdit,
  formWithSecret,
  newForm,
  saveInput,
  topologyText,
} from "./form";
import { connectMessages } from "./messages";

export type FormMode = "uri" | "fields";

/** What the screen needs of the frame and the vault. */
export interface ConnectFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  addConnection(entry: OpenConnection): void;
  askVault(mode: VaultMode): Promise<boolean>;
}

export interface ConnectData {
  saved: SavedConnection[];
  form: ConnectionForm;
  mode: FormMode;
  /** The failure in the form's error box, as it came (drawn with `failureText`); null when none. */
  error: unknown;
}

export interface ConnectActions {
  setForm(form: ConnectionForm): void;
  setMode(mode: FormMode): void;
  setError(failure: unknown): void;
  startNew(): void;
  reload(): Promise<void>;
  edit(item: SavedConnection): Promise<void>;
  toggleFavorite(item: SavedConnection): Promise<void>;
  remove(item: SavedConnection): Promise<void>;

  test(): Promise<void>;
  save(): Promise<void>;
  connect(): Promise<void>;
  connectSaved(item: SavedConnection): Promise<void>;
  reveal(): Promise<void>;
}

export type ConnectState = ConnectData & ConnectActions;

export function createConnectStore(api: ConnectApi, frame: ConnectFrame): StoreApi<ConnectState> {
  const t = () => translator(connectMessages);

  return createStore<ConnectState>()((set, get) => {
    const opened = (result: ConnectResult, color: string | null | undefined, savedId: string | undefined) => {
      frame.addConnection({ ...result, color: color ?? undefined, savedId });
      frame.toast("success", t()("connect.connectedTo", { name: result.name, version: result.server.version }));
    };

    /** Saves the form as it is now and shows the stored record; returns the saved id. */
    const saveForm = async (): Promise<string> => {
      const current = get().form;
      const stored = await api.save(saveInput(current));
      set({ form: formAfterSave(current, stored) });
      void get().reload();
      return stored.id;
    };

    /** Runs a list action whose failure shows as a toast. */
    const toasting = async (work: () => Promise<void>) => {
      try {
        await work();
      } catch (failure) {
        frame.toast("error", failureText(failure));
      }
    };

    return {
      saved: [],
      form: newForm(),
      mode: "uri",
      error: null,

      setForm: (form) => set({ form }),
      setMode: (mode) => set({ mode }),
      setError: (error) => set({ error }),
      startNew: () => set({ form: newForm(), error: null }),

      reload: () =>
        toasting(async () => {
          set({ saved: await api.listSaved() });
        }),

      edit: (item) =>
        toasting(async () => {
          const stored = await api.savedUri(item.id);
          set({ form: formForEdit(item, stored), error: null });
        }),

      toggleFavorite: (item) =>
        toasting(async () => {
          const { uri } = await api.savedUri(item.id);
          await api.save({
            id: item.id,
            name: item.name,
            uri,
            color: item.color,
            favorite: !item.favorite,
            keepPassword: true,
          });
          await get().reload();
        }),

      remove: async (item) => {
        const yes = await frame.confirm({
          title: t()("connect.removeTitle"),
          message: t()("connect.removeMessage", { name: item.name }),
          danger: true,
          confirmText: translator(commonMessages)("common.remove"),
        });
        if (!yes) return;
        await toasting(async () => {
          await api.remove(item.id);
          if (get().form.id === item.id) set({ form: newForm() });
          await get().reload();
        });
      },

      test: async () => {
        const { uri, id, keepPassword } = get().form;
        const server = await api.test(uri, keepPassword === true ? id : undefined);
        frame.toast("success", t()("connect.testOk", { version: server.version, topology: topologyText(server) }));
      },

      save: async () => {
        await saveForm();
        frame.toast("success", t()("connect.savedToast"));
      },

      connect: async () => {
        // The string as it stood when the action started, typed password included.
        const started = get().form;
        const savedId = started.id !== undefined ? await saveForm() : undefined;
        const result = await api.connect(started.uri, started.name, savedId);
        opened(result, started.color, savedId);
      },

      connectSaved: async (item) => {
        const result = await api.connectSaved(item.id);
        opened(result, item.color, item.id);
      },

      reveal: async () => {
        const id = get().form.id;
        if (id === undefined) return;
        if (!(await frame.askVault("authorize"))) return;
        const secret = await api.revealPassword(id);
        set({ form: formWithSecret(get().form, secret) });
      },
    };
  });
}

export const ConnectStoreContext = createContext<StoreApi<ConnectState> | null>(null);

function useConnectStore(): StoreApi<ConnectState> {
  const store = useContext(ConnectStoreContext);
  if (store === null) throw new Error("the connect store is used outside the connect screen");
  return store;
}

/** Reads the connect screen's data from inside the screen; the view redraws when the selected part changes. */
export function useConnect<U>(selector: (state: ConnectData) => U): U {
  return useStore(useConnectStore(), selector);
}

/** The connect screen's actions; they never change, so reading them redraws nothing. */
export function useConnectActions(): ConnectActions {
  return useConnectStore().getState();
}
