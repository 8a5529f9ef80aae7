/** Sends the screen record to the back end, which the copilot's tools read as the user's view. */
import { invoke } from "./index";

export type SendScreen = (view: Record<string, unknown>) => Promise<void>;

export const sendScreen: SendScreen = async (view) => {
  await invoke("ai_set_view", { view });
};
