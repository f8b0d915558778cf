// The focus set, shared through the hub's id set "focus.ids": focused elements keep their look
// and everything else fades to context.

import { hubIdSet } from '../../platform/hub_keys';

const focus = () => hubIdSet('focus.ids');

export const focusStore = {
  has(id: number): boolean {
    return focus().has(id);
  },

  /** Reading it subscribes a view to every change. */
  ids(): number[] {
    return [...focus()];
  },

  /** Focuses exactly these; the same set again, or none, clears the focus. */
  toggle(ids: readonly number[]): void {
    const set = focus();
    const wanted = new Set(ids);
    const same = wanted.size === set.size && ids.every((id) => set.has(id));
    if (wanted.size === 0 || same) {
      set.clear();
      return;
    }
    for (const id of [...set]) if (!wanted.has(id)) set.delete(id);
    for (const id of ids) set.add(id);
  },

  clear(): void {
    focus().clear();
  },
};
