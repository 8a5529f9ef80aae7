/**
 * The parts store of the page: what each view publishes for its tab, by tab
 * id and part name. Publishing replaces one part and keeps the tab's others;
 * entries stay after their tab closes, and are never sent again.
 */
import { create } from "zustand";

export type Parts = Readonly<Record<string, unknown>>;

interface PartsState {
  parts: Readonly<Record<string, Parts>>;
  publish(tabId: string, name: string, value: unknown): void;
}

export const usePartsStore = create<PartsState>()((set) => ({
  parts: {},
  publish: (tabId, name, value) =>
    set((s) => ({ parts: { ...s.parts, [tabId]: { ...s.parts[tabId], [name]: value } } })),
}));
