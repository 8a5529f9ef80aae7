/** The saved connections, in the order the back end gives them. */
import type { SavedConnection } from "../../api/commands-frame";
import { Button, IconButton } from "../../components/Button";
import { PencilIcon, PlugIcon, PlusIcon, StarIcon, TrashIcon } from "../../components/icons";
import { commonMessages, connectMessages, viewTranslator } from "../../i18n";
import { maskUriPassword } from "./connectionUri";
import { NO_COLOR_DOT } from "./form";

export interface SavedListProps {
  items: readonly SavedConnection[];
  selectedId: string | undefined;
  /** Saved connections whose connect is running. */
  connecting: ReadonlySet<string>;
  onNew: () => void;
  onEdit: (item: SavedConnection) => void;
  onConnect: (item: SavedConnection) => void;
  onToggleFavorite: (item: SavedConnection) => void;
  onRemove: (item: SavedConnection) => void;
}

export function SavedList(props: SavedListProps) {
  const t = viewTranslator(connectMessages);
  const tc = viewTranslator(commonMessages);
  const { items, selectedId, connecting } = props;
  return (
    <aside className="saved-list" aria-label={t("connect.savedList")}>
      <div className="saved-list-header">
        <span>{t("connect.savedList")}</span>
        <Button size="sm" variant="ghost" icon={<PlusIcon size={14} />} label={t("connect.new")} onClick={props.onNew} />
      </div>
      {items.length === 0 && <div className="saved-list-empty">{t("connect.noSaved")}</div>}
      <ul className="saved-list-items">
        {items.map((item) => (
          <li
            key={item.id}
            className={item.id === selectedId ? "saved-row selected" : "saved-row"}
            data-saved-id={item.id}
            onDoubleClick={() => props.onConnect(item)}
          >
            <span className="color-dot" style={{ background: item.color ?? NO_COLOR_DOT }} />
            <button type="button" className="saved-row-main" onClick={() => props.onEdit(item)}>
              <span className="saved-row-name">{item.name}</span>
              <span className="saved-row-uri mono">{maskUriPassword(item.uri)}</span>
            </button>
            <IconButton
              title={item.favorite ? t("connect.unfavorite") : t("connect.favorite")}
              className={item.favorite ? "star on" : "star"}
              onClick={() => props.onToggleFavorite(item)}
            >
              <StarIcon size={14} fill={item.favorite ? "currentColor" : "none"} />
            </IconButton>
            <span className="saved-row-hover">
              <IconButton title={tc("common.edit")} onClick={() => props.onEdit(item)}>
                <PencilIcon size={13} />
              </IconButton>
              <IconButton title={tc("common.remove")} danger onClick={() => props.onRemove(item)}>
                <TrashIcon size={13} />
              </IconButton>
            </span>
            <Button
              size="sm"
              variant="primary"
              className="saved-row-connect"
              title={t("connect.connect")}
              aria-label={t("connect.connect")}
              loading={connecting.has(item.id)}
              icon={<PlugIcon size={13} />}
              onClick={() => props.onConnect(item)}
            />
          </li>
        ))}
      </ul>
    </aside>
  );
}
