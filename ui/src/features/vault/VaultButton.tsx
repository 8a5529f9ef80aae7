/** The vault's lock in the status bar, with the menu of what can be done in its state. */
import { useEffect, useRef, useState } from "react";

import { ContextMenu, type MenuItem } from "../../components/ContextMenu";
import { LockIcon, LockOpenIcon, ShieldOffIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { vaultMessages } from "./messages";
import { useVaultStore } from "./store";
import { vaultMenu, type VaultMenuAction } from "./vaultModes";

const MENU_ITEM_HEIGHT = 36;
const MENU_GAP = 8;

export function VaultButton() {
  const t = useTranslator(vaultMessages);
  const status = useVaultStore((s) => s.status);
  const refresh = useVaultStore((s) => s.refresh);
  const ask = useVaultStore((s) => s.ask);
  const lock = useVaultStore((s) => s.lock);
  const ref = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (status === null) return null;

  const actions: Record<VaultMenuAction, () => void> = {
    create: () => void ask("create"),
    restore: () => void ask("restore"),
    unlock: () => void ask("unlock"),
    lock: () => void lock(),
    change: () => void ask("change"),
    backup: () => void ask("backup"),
  };
  const items: MenuItem[] = vaultMenu(status).map((action) => ({
    label: t(`vault.menu.${action}`),
    separator: action === "change",
    onClick: actions[action],
  }));

  const open = () => {
    const rect = ref.current?.getBoundingClientRect();
    if (rect === undefined) return;
    setMenu({ x: rect.left, y: rect.top - MENU_GAP - MENU_ITEM_HEIGHT * items.length });
  };

  const Icon = status === "unlocked" ? LockOpenIcon : status === "locked" ? LockIcon : ShieldOffIcon;
  const tone = status === "unlocked" ? "accent" : status === "locked" ? "warn" : "muted";
  return (
    <>
      <button
        ref={ref}
        type="button"
        className={`status-button ${tone}`}
        title={t(`vault.status.${status}`)}
        aria-label={t(`vault.status.${status}`)}
        data-vault-status={status}
        onClick={() => (menu === null ? open() : setMenu(null))}
      >
        <Icon size={13} />
      </button>
      {menu !== null && <ContextMenu x={menu.x} y={menu.y} items={items} opener={ref} onClose={() => setMenu(null)} />}
    </>
  );
}
