/**
 * Sends the screen record to the back end. The copilot's back end declares
 * "ai_set_view" when it is built; until then the record is kept to the page
 * and nothing is sent, so no call fails on every change of the screen.
 */
import { startBridge } from "../../api";
import { declaredCommand } from "../../api/surface";

const SET_VIEW = "ai_set_view";

export type SendScreen = (view: Record<string, unknown>) => Promise<void>;

export const sendScreen: SendScreen = async (view) => {
  if (declaredCommand(SET_VIEW) === undefined) return;
  await startBridge().call(SET_VIEW, { view });
};
