/**
 * The AI settings dialog's state while it is open: the saved settings as the
 * back end shows them, the form that edits a copy of them, the typed key, the
 * running save or test and its answer, and the actions behind the dialog's
 * buttons. The form is sent on Save; a typed key goes to the vault and never
 * comes back.
 */
import { createContext, useContext } from "react";
import { createStore, type StoreApi, useStore } from "zustand";

import type { McpStatus, SettingsInput, SettingsView } from "../../api";
import { commonMessages, failureText, translator } from "../../i18n";
import type { ConfirmRequest, ToastKind } from "../../state/app";
import type { AiSettingsApi } from "./api";
import { formFromView, portUsable } from "./form";
import { aiSettingsMessages } from "./messages";

/** What the dialog needs of the frame. */
export interface AiSettingsFrame {
  toast(kind: ToastKind, message: string): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  /** Runs a call that may need the vault, asking the user to open it. */
  withVault<T>(call: () => Promise<T>): Promise<T>;
  copyText(text: string): Promise<void>;
  /** Told the settings after every save, and after a key is removed. */
  saved(view: SettingsView): void;
}

export interface AiSettingsData {
  /** Null until the settings have been read. */
  view: SettingsView | null;
  form: SettingsInput | null;
  keyInput: string;
  busy: "save" | "test" | null;
  /** The model's answer to the connection test, as it came. */
  testReply: string | null;
  /** The test's failure, kept as it came and turned into text when drawn so that it follows the language. */
  testFailure: { failure: unknown } | null;
}

export interface AiSettingsActions {
  load(): Promise<void>;
  /** The endpoint's status, as the back end reports it. */
  setMcp(mcp: McpStatus): void;
  /** A new form; another provider clears the test's answer. */
  setForm(form: SettingsInput): void;
  setKeyInput(key: string): void;
  save(): Promise<void>;
  test(): Promise<void>;
  removeKey(): Promise<void>;
  newToken(): Promise<void>;
  copy(text: string): void;
}

export type AiSettingsState = AiSettingsData & AiSettingsActions;

const t = translator(aiSettingsMessages);
const tc = translator(commonMessages);

export function createAiSettingsStore(api: AiSettingsApi, frame: AiSettingsFrame): StoreApi<AiSettingsState> {
  return createStore<AiSettingsState>()((set, get) => {
    const clearTest = () => set({ testReply: null, testFailure: null });
    return {
      view: null,
      form: null,
      keyInput: "",
      busy: null,
      testReply: null,
      testFailure: null,

      load: async () => {
        try {
          const view = await api.settings();
          set({ view, form: formFromView(view) });
        } catch {
          // The dialog stays empty.
        }
      },

      setMcp: (mcp) => set((s) => (s.view === null ? {} : { view: { ...s.view, mcp } })),

      setForm: (form) => {
        if (form.provider !== get().form?.provider) clearTest();
        set({ form });
      },

      setKeyInput: (keyInput) => set({ keyInput }),

      save: async () => {
        const { form, keyInput } = get();
        if (form === null) return;
        // An endpoint on port 0 would listen on a port nobody knows, and the client configurations would be wrong.
        if (form.mcpEnabled && !portUsable(form.mcpPort)) {
          frame.toast("error", t("aiSettings.portInvalid"));
          return;
        }
        set({ busy: "save" });
        // The settings stay saved when the key cannot be stored; the panel is told so.
        let saved: SettingsView | null = null;
        try {
          saved = await api.saveSettings(form);
          set({ view: saved });
          const key = keyInput.trim();
          if (key !== "" && form.provider !== "ollama") {
            const provider = form.provider;
            await frame.withVault(() => api.setKey(provider, keyInput));
          }
          const next = key !== "" ? await api.settings() : saved;
          set({ view: next, keyInput: "" });
          frame.saved(next);
          frame.toast("success", t("aiSettings.saved"));
        } catch (error) {
          if (saved !== null) frame.saved(saved);
          frame.toast("error", failureText(error));
        } finally {
          set({ busy: null });
        }
      },

      test: async () => {
        const { form, keyInput } = get();
        if (form === null) return;
        set({ busy: "test" });
        clearTest();
        try {
          const key = keyInput.trim() === "" ? undefined : keyInput;
          const reply = await frame.withVault(() => api.test(form, key));
          set({ testReply: reply });
        } catch (failure) {
          set({ testFailure: { failure } });
        } finally {
          set({ busy: null });
        }
      },

      removeKey: async () => {
        const provider = get().form?.provider;
        if (provider === undefined || provider === "ollama") return;
        const agreed = await frame.confirm({
          title: t("aiSettings.removeKeyTitle"),
          message: t("aiSettings.removeKeyMessage", { provider }),
          danger: true,
          confirmText: tc("common.remove"),
        });
        if (!agreed) return;
        try {
          const next = await frame.withVault(() => api.setKey(provider, null));
          set({ view: next });
          // The panel shows at once that a key is needed again.
          frame.saved(next);
        } catch (error) {
          frame.toast("error", failureText(error));
        }
      },

      newToken: async () => {
        const agreed = await frame.confirm({
          title: t("aiSettings.regenTitle"),
          message: t("aiSettings.regenMessage"),
          danger: true,
          confirmText: t("aiSettings.regenConfirm"),
        });
        if (!agreed) return;
        try {
          set({ view: await api.regenerateToken() });
        } catch (error) {
          frame.toast("error", failureText(error));
        }
      },

      copy: (text) => {
        frame.copyText(text).then(
          () => frame.toast("info", tc("common.copied")),
          (error: unknown) => frame.toast("error", failureText(error)),
        );
      },
    };
  });
}

export const AiSettingsStoreContext = createContext<StoreApi<AiSettingsState> | null>(null);

function useAiSettingsStore(): StoreApi<AiSettingsState> {
  const store = useContext(AiSettingsStoreContext);
  if (store === null) throw new Error("the AI settings dialog's store is missing");
  return store;
}

export function useAiSettings<U>(selector: (state: AiSettingsData) => U): U {
  return useStore(useAiSettingsStore(), selector);
}

export function useAiSettingsActions(): AiSettingsActions {
  return useAiSettingsStore().getState();
}
