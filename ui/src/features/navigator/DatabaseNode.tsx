/**
 * A database in the navigator and its collections. Collections load when
 * the node opens (by the user, or because the filter looks inside it) and
 * reload on the connection's refresh counter while it is open.
 */
import { type KeyboardEvent, type MouseEvent, useEffect, useState } from "react";

import type { CollectionInfo, DatabaseInfo } from "../../api";
import { IconButton, Spinner } from "../../components/Button";
import { ContextMenu, type MenuItem } from "../../components/ContextMenu";
import { ErrorBox } from "../../components/ErrorBox";
import {
  ChevronDownIcon,
  ChevronRightIcon,
  ClockIcon,
  DatabaseIcon,
  EyeIcon,
  PencilIcon,
  PlusIcon,
  TableIcon,
  TrashIcon,
} from "../../components/icons";
import { failureText, useLang, useTranslator } from "../../i18n";
import { formatBytes } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { navigatorMessages } from "./messages";
import { branchOf, isExpanded, nodeKey, useNavigator, useNavigatorActions } from "./store";

export interface DatabaseNodeProps {
  connId: string;
  entry: DatabaseInfo;
  /** Trimmed and lower-cased. */
  filter: string;
  refreshKey: number;
  onCreate: () => void;
}

interface MenuAt {
  x: number;
  y: number;
  items: MenuItem[];
  /** The row the menu belongs to: the focus goes back to it when the menu closes. */
  row: HTMLElement;
}

/** Collections that the filter shows: all when it is empty or names the database. */
function visibleCollections(db: string, list: readonly CollectionInfo[], filter: string): CollectionInfo[] {
  if (filter === "" || db.toLowerCase().includes(filter)) return [...list];
  return list.filter((entry) => `${db}.${entry.name}`.toLowerCase().includes(filter));
}

export function CollectionIcon({ kind, size = 13 }: { kind: string; size?: number }) {
  if (kind === "view") return <EyeIcon size={size} />;
  if (kind === "timeseries") return <ClockIcon size={size} />;
  return <TableIcon size={size} />;
}

export function DatabaseNode({ connId, entry, filter, refreshKey, onCreate }: DatabaseNodeProps) {
  const t = useTranslator(navigatorMessages);
  const db = entry.name;
  const openTab = useAppStore((s) => s.openTab);
  const active = useAppStore((s) => s.tabs.find((tab) => tab.id === s.activeTabId));
  const expanded = useNavigator((s) => isExpanded(s.expanded, connId, db));
  const { items: list, failure } = useNavigator((s) => branchOf(s.collections, nodeKey(connId, db)));
  const { loadCollections, setExpanded: setNodeExpanded, openRename, dropDatabase } = useNavigatorActions();
  const setExpanded = (open: boolean) => setNodeExpanded(connId, db, open);
  useLang();
  const error = failure === null ? "" : failureText(failure.value);
  const [menu, setMenu] = useState<MenuAt | null>(null);

  const nameMatches = db.toLowerCase().includes(filter);
  const open = expanded || (filter !== "" && !nameMatches);

  useEffect(() => {
    if (open) void loadCollections(connId, db);
  }, [open, connId, db, refreshKey, loadCollections]);

  const shown = list === null ? [] : visibleCollections(db, list, filter);
  if (filter !== "" && !nameMatches && list !== null && shown.length === 0) return null;

  const highlighted = active?.kind === "database" && active.connId === connId && active.db === db;
  const showMenu = (event: MouseEvent | KeyboardEvent, items: MenuItem[]) => {
    event.preventDefault();
    const row = event.currentTarget as HTMLElement;
    if ("clientX" in event) setMenu({ x: event.clientX, y: event.clientY, items, row });
    else {
      // From the keyboard the menu opens under the row.
      const rect = row.getBoundingClientRect();
      setMenu({ x: rect.left + 24, y: rect.bottom, items, row });
    }
  };
  // The focused item goes with the menu: the row takes the focus back (a
  // press elsewhere moves it on from there), so that the keyboard goes on
  // in the tree. A row that went away meanwhile is left alone.
  const closeMenu = () => {
    const row = menu?.row;
    setMenu(null);
    if (row?.isConnected === true) row.focus();
  };
  const dbMenu: MenuItem[] = [
    {
      label: t("menu.openDb"),
      icon: <DatabaseIcon size={13} />,
      onClick: () => openTab({ kind: "database", connId, db }),
    },
    {
      label: t("menu.dumpDb"),
      separator: true,
      onClick: () => openTab({ kind: "tools", connId, db, tool: "dump" }),
    },
    { label: t("menu.restoreDb"), onClick: () => openTab({ kind: "tools", connId, db, tool: "restore" }) },
    { label: t("menu.shellHere"), separator: true, onClick: () => openTab({ kind: "shell", connId, db }) },
    { label: t("sidebar.createCollection"), icon: <PlusIcon size={13} />, onClick: onCreate },
    {
      label: t("sidebar.dropDb"),
      icon: <TrashIcon size={13} />,
      separator: true,
      danger: true,
      onClick: () => void dropDatabase(connId, db),
    },
  ];

  return (
    <div className="nav-db" role="treeitem" aria-expanded={open} data-testid={`db-${db}`}>
      <div
        className={highlighted ? "nav-row nav-db-row active" : "nav-row nav-db-row"}
        tabIndex={0}
        aria-label={db}
        onClick={() => setExpanded(!expanded)}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget) return;
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            setExpanded(!expanded);
          } else if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) showMenu(event, dbMenu);
        }}
        onContextMenu={(event) => showMenu(event, dbMenu)}
      >
        <span className="nav-chevron" aria-hidden="true">
          {open ? <ChevronDownIcon size={12} /> : <ChevronRightIcon size={12} />}
        </span>
        <DatabaseIcon size={13} className="nav-db-icon" />
        <button
          type="button"
          className="nav-name"
          title={db}
          onClick={(event) => {
            event.stopPropagation();
            setExpanded(true);
            openTab({ kind: "database", connId, db });
          }}
        >
          {db}
        </button>
        {/* The row's empty part belongs to the row: a click there toggles, as the chevron does. */}
        <span className="nav-fill" />
        {entry.sizeOnDisk > 0 && <span className="nav-size">{formatBytes(entry.sizeOnDisk)}</span>}
        <span className="nav-hover" onClick={(event) => event.stopPropagation()}>
          <IconButton title={t("sidebar.createCollection")} onClick={onCreate}>
            <PlusIcon size={12} />
          </IconButton>
          <IconButton title={t("sidebar.dropDb")} danger onClick={() => void dropDatabase(connId, db)}>
            <TrashIcon size={12} />
          </IconButton>
        </span>
      </div>
      {open && (
        <div role="group" className="nav-colls">
          <ErrorBox text={error} />
          {list === null && error === "" && (
            <div className="nav-loading">
              <Spinner size={12} />
            </div>
          )}
          {shown.map((coll) => (
            <CollectionNode
              key={coll.name}
              connId={connId}
              db={db}
              entry={coll}
              active={
                active?.kind === "collection" &&
                active.connId === connId &&
                active.db === db &&
                active.coll === coll.name
              }
              onMenu={showMenu}
              onRename={() => openRename({ connId, db, coll: coll.name })}
            />
          ))}
          {list !== null && list.length === 0 && <div className="nav-none">{t("sidebar.noCollections")}</div>}
        </div>
      )}
      {menu !== null && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={closeMenu} />}
    </div>
  );
}

interface CollectionNodeProps {
  connId: string;
  db: string;
  entry: CollectionInfo;
  active: boolean;
  onMenu: (event: MouseEvent | KeyboardEvent, items: MenuItem[]) => void;
  onRename: () => void;
}

function CollectionNode({ connId, db, entry, active, onMenu, onRename }: CollectionNodeProps) {
  const t = useTranslator(navigatorMessages);
  const { dropCollection } = useNavigatorActions();
  const openTab = useAppStore((s) => s.openTab);
  const coll = entry.name;
  const ns = { connId, db, coll };
  const renamable = entry.kind === "collection";
  const items: MenuItem[] = [
    { label: t("menu.openColl"), onClick: () => openTab({ kind: "collection", connId, db, coll }) },
    {
      label: t("menu.dumpColl"),
      separator: true,
      onClick: () => openTab({ kind: "tools", connId, db, coll, tool: "dump" }),
    },
    { label: t("menu.restoreColl"), onClick: () => openTab({ kind: "tools", connId, db, coll, tool: "restore" }) },
    {
      label: t("menu.exportColl"),
      separator: true,
      onClick: () => openTab({ kind: "tools", connId, db, coll, tool: "export" }),
    },
    { label: t("menu.importColl"), onClick: () => openTab({ kind: "tools", connId, db, coll, tool: "import" }) },
    { label: t("menu.shellHere"), separator: true, onClick: () => openTab({ kind: "shell", connId, db }) },
    ...(renamable ? [{ label: t("sidebar.rename"), icon: <PencilIcon size={13} />, onClick: onRename }] : []),
    {
      label: t("sidebar.dropColl"),
      icon: <TrashIcon size={13} />,
      separator: true,
      danger: true,
      onClick: () => void dropCollection(ns),
    },
  ];
  return (
    <div
      className={active ? "nav-row nav-coll-row active" : "nav-row nav-coll-row"}
      role="treeitem"
      tabIndex={0}
      title={entry.kind !== "collection" ? entry.kind : undefined}
      data-testid={`coll-${db}.${coll}`}
      onClick={() => openTab({ kind: "collection", connId, db, coll })}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter") openTab({ kind: "collection", connId, db, coll });
        else if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) onMenu(event, items);
      }}
      onContextMenu={(event) => onMenu(event, items)}
    >
      <CollectionIcon kind={entry.kind} />
      <span className="nav-name">{coll}</span>
      <span className="nav-hover" onClick={(event) => event.stopPropagation()}>
        {renamable && (
          <IconButton title={t("sidebar.rename")} onClick={onRename}>
            <PencilIcon size={12} />
          </IconButton>
        )}
        <IconButton title={t("sidebar.dropColl")} danger onClick={() => void dropCollection(ns)}>
          <TrashIcon size={12} />
        </IconButton>
      </span>
    </div>
  );
}
