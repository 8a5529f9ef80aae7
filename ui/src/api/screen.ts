/** Sends the screen record to the back end, which the copilot's tools read as the user's view. */
import { invoke } from "./index";

/** `used`: the user acted on this page since its last report. */
export type SendScreen = (view: Record<string, unknown>, used: boolean) => Promise<void>;

export const sendScreen: SendScreen = async (view, used) => {
  await invoke("ai_set_view", { view, used });
};
