/** Sends the screen record to the back end, which the copilot's tools read as the user's view. */
import { invoke, startBridge } from "./index";

/** `used`: the user acted on this page since its last report. */
export type SendScreen = (view: Record<string, unknown>, used: boolean) => Promise<void>;

export const sendScreen: SendScreen = async (view, used) => {
  await invoke("ai_set_view", { view, used });
};

/** Listens for the back end forgetting this page's screen (it started the page afresh); returns the stop function. */
export type OnScreenForgotten = (listener: () => void) => () => void;

export const onScreenForgotten: OnScreenForgotten = (listener) => startBridge().door.onPageReset(listener);
