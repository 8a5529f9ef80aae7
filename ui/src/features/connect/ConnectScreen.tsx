/**
 * The connect screen: saved connections on the left, the connection form on
 * the right. It starts with a new form and a fresh list each time it is shown.
 * Calls that may need the vault go through the vault prompt guard.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../api";
import type { ConnectResult, SavedConnection } from "../../api/commands-frame";
import { commonMessages, connectMessages, failureText, translator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { useVaultStore } from "../../state/vault";
import { withVaultPrompt } from "../vault/withVaultPrompt";
import { ConnectionFormView, type FormAction, type FormMode } from "./ConnectionFormView";
import { formAfterSave, formForEdit, formWithSecret, newForm, saveInput, topologyText, type ConnectionForm } from "./form";
import { SavedList } from "./SavedList";

const t = translator(connectMessages);
const tc = translator(commonMessages);

export function ConnectScreen() {
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const addConnection = useAppStore((s) => s.addConnection);
  const setShowConnect = useAppStore((s) => s.setShowConnect);
  const canGoBack = useAppStore((s) => s.connections.length > 0);

  const [form, setFormState] = useState<ConnectionForm>(newForm);
  const formRef = useRef(form);
  const setForm = useCallback((next: ConnectionForm) => {
    formRef.current = next;
    setFormState(next);
  }, []);
  const [mode, setMode] = useState<FormMode>("uri");
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<ReadonlySet<FormAction>>(new Set());
  const [connecting, setConnecting] = useState<ReadonlySet<string>>(new Set());

  const reload = useCallback(async () => {
    try {
      setSaved(await invoke("list_saved_connections"));
    } catch (failure) {
      toast("error", failureText(failure));
    }
  }, [toast]);

  useEffect(() => {
    void reload();
  }, [reload]);

  /** Runs one form action with its own spinner; its failure goes to the form's error box. */
  const formAction = async (action: FormAction, work: () => Promise<void>) => {
    setError("");
    setBusy((b) => new Set(b).add(action));
    try {
      await work();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy((b) => {
        const next = new Set(b);
        next.delete(action);
        return next;
      });
    }
  };

  const opened = (result: ConnectResult, color: string | null | undefined, savedId: string | undefined) => {
    addConnection({ ...result, color: color ?? undefined, savedId });
    toast("success", t("connect.connectedTo", { name: result.name, version: result.server.version }));
  };

  /** Saves the form as it is now and shows the stored record; returns the saved id. */
  const saveForm = async (): Promise<string> => {
    const current = formRef.current;
    const stored = await withVaultPrompt(() => invoke("save_connection", { input: saveInput(current) }));
    setForm(formAfterSave(current, stored));
    void reload();
    return stored.id;
  };

  const onTest = () =>
    formAction("test", async () => {
      const { uri, id, keepPassword } = formRef.current;
      const args = keepPassword === true && id !== undefined ? { uri, savedId: id } : { uri };
      const server = await withVaultPrompt(() => invoke("test_connection", args));
      toast("success", t("connect.testOk", { version: server.version, topology: topologyText(server) }));
    });

  const onSave = () =>
    formAction("save", async () => {
      await saveForm();
      toast("success", t("connect.savedToast"));
    });

  const onConnect = () =>
    formAction("connect", async () => {
      const started = formRef.current;
      const savedId = started.id !== undefined ? await saveForm() : undefined;
      const args = {
        uri: started.uri,
        ...(started.name !== "" ? { name: started.name } : {}),
        ...(savedId !== undefined ? { savedId } : {}),
      };
      const result = await withVaultPrompt(() => invoke("connect", args));
      opened(result, started.color, savedId);
    });

  const onReveal = () =>
    formAction("reveal", async () => {
      const id = formRef.current.id;
      if (id === undefined) return;
      if (!(await useVaultStore.getState().ask("authorize"))) return;
      const secret = await invoke("vault_reveal_connection", { id });
      setForm(formWithSecret(formRef.current, secret));
    });

  const onEdit = async (item: SavedConnection) => {
    try {
      const stored = await invoke("get_saved_connection_uri", { id: item.id });
      setForm(formForEdit(item, stored));
      setError("");
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  const onConnectSaved = async (item: SavedConnection) => {
    if (connecting.has(item.id)) return;
    setError("");
    setConnecting((ids) => new Set(ids).add(item.id));
    try {
      const result = await withVaultPrompt(() => invoke("connect_saved", { id: item.id }));
      opened(result, item.color, item.id);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setConnecting((ids) => {
        const next = new Set(ids);
        next.delete(item.id);
        return next;
      });
    }
  };

  const onToggleFavorite = async (item: SavedConnection) => {
    try {
      const { uri } = await invoke("get_saved_connection_uri", { id: item.id });
      const input = { id: item.id, name: item.name, uri, color: item.color, favorite: !item.favorite, keepPassword: true };
      await withVaultPrompt(() => invoke("save_connection", { input }));
      await reload();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  const onRemove = async (item: SavedConnection) => {
    const yes = await confirm({
      title: t("connect.removeTitle"),
      message: t("connect.removeMessage", { name: item.name }),
      danger: true,
      confirmText: tc("common.remove"),
    });
    if (!yes) return;
    try {
      await invoke("delete_saved_connection", { id: item.id });
      if (formRef.current.id === item.id) setForm(newForm());
      await reload();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  return (
    <div className="connect-screen" data-testid="connect-screen">
      <SavedList
        items={saved}
        selectedId={form.id}
        connecting={connecting}
        onNew={() => {
          setForm(newForm());
          setError("");
        }}
        onEdit={(item) => void onEdit(item)}
        onConnect={(item) => void onConnectSaved(item)}
        onToggleFavorite={(item) => void onToggleFavorite(item)}
        onRemove={(item) => void onRemove(item)}
      />
      <ConnectionFormView
        form={form}
        onChange={setForm}
        mode={mode}
        onModeChange={setMode}
        error={error}
        busy={busy}
        canGoBack={canGoBack}
        onBack={() => setShowConnect(false)}
        onTest={() => void onTest()}
        onSave={() => void onSave()}
        onConnect={() => void onConnect()}
        onReveal={() => void onReveal()}
      />
    </div>
  );
}
