// X-rayed elements, shared through the hub's id set "transparent.ids". X-rayed elements are drawn
// see-through with one alpha and cannot be picked, so what lies behind them can be.

import { hubIdSet } from '../../platform/hub_keys';

/** The alpha every X-rayed element is drawn with. */
export const XRAY_ALPHA = 0.18;

const xray = () => hubIdSet('transparent.ids');

export const xrayStore = {
  alpha: XRAY_ALPHA,

  has(id: number): boolean {
    return xray().has(id);
  },

  /** Reading it subscribes a view to every change. */
  ids(): number[] {
    return [...xray()];
  },

  /** All of them X-rayed already: they become solid; otherwise all become X-rayed. */
  toggle(ids: readonly number[]): void {
    const set = xray();
    if (ids.length === 0) return;
    if (ids.every((id) => set.has(id))) for (const id of ids) set.delete(id);
    else for (const id of ids) set.add(id);
  },

  /** X-rays these too; the X-rayed ones stay so. */
  addMany(ids: Iterable<number>): void {
    const set = xray();
    for (const id of ids) set.add(id);
  },

  clear(): void {
    xray().clear();
  },
};
