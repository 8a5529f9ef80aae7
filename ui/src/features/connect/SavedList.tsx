/** The saved connections, in the order the back end gives them. */
import type { SavedConnection } from "../../api";
import { Button, IconButton } from "../../components/Button";
import { PencilIcon, PlugIcon, PlusIcon, StarIcon, TrashIcon } from "../../components/icons";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import { maskUriPassword } from "./connectionUri";
import { NO_COLOR_DOT } from "./form";
import { connectMessages } from "./messages";
import { useConnect, useConnectActions } from "./store";

export function SavedList() {
  const t = useTranslator(connectMessages);
  const items = useConnect((s) => s.saved);
  const { startNew } = useConnectActions();
  return (
    <aside className="side-panel saved-list" aria-label={t("connect.savedList")}>
      <div className="saved-list-header">
        <span>{t("connect.savedList")}</span>
        <Button size="sm" variant="ghost" icon={<PlusIcon size={14} />} label={t("connect.new")} onClick={startNew} />
      </div>
      {items.length === 0 && <div className="saved-list-empty">{t("connect.noSaved")}</div>}
      <ul className="saved-list-items">
        {items.map((item) => (
          <SavedRow key={item.id} item={item} />
        ))}
      </ul>
    </aside>
  );
}

function SavedRow({ item }: { item: SavedConnection }) {
  const t = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const selected = useConnect((s) => s.form.id === item.id);
  const { edit, toggleFavorite, remove, connectSaved, setError } = useConnectActions();
  // The row spins while it connects; a failure shows in the form's error box.
  const connect = useAction(() => connectSaved(item), { onStart: () => setError(null), onError: setError });
  const onConnect = () => {
    if (!connect.busy) void connect.run();
  };

  return (
    <li className={selected ? "saved-row selected" : "saved-row"} data-saved-id={item.id} onDoubleClick={onConnect}>
      <span className="color-dot" style={{ background: item.color ?? NO_COLOR_DOT }} />
      <button type="button" className="saved-row-main" onClick={() => void edit(item)}>
        <span className="saved-row-name">{item.name}</span>
        <span className="saved-row-uri mono">{maskUriPassword(item.uri)}</span>
      </button>
      <IconButton
        title={item.favorite ? t("connect.unfavorite") : t("connect.favorite")}
        className={item.favorite ? "star on" : "star"}
        aria-pressed={item.favorite}
        onClick={() => void toggleFavorite(item)}
      >
        <StarIcon size={14} fill={item.favorite ? "currentColor" : "none"} />
      </IconButton>
      <span className="saved-row-hover">
        <IconButton title={tc("common.edit")} onClick={() => void edit(item)}>
          <PencilIcon size={13} />
        </IconButton>
        <IconButton title={tc("common.remove")} danger onClick={() => void remove(item)}>
          <TrashIcon size={13} />
        </IconButton>
      </span>
      <Button
        size="sm"
        variant="primary"
        className="saved-row-connect"
        title={t("connect.connect")}
        aria-label={t("connect.connect")}
        loading={connect.busy}
        icon={<PlugIcon size={13} />}
        onClick={onConnect}
      />
    </li>
  );
}
