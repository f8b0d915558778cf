// Hidden elements, shared through the hub's id sets "hidden.ids" and "hidden.defaultIds". Ids
// hidden by default (openings and spaces after a load) are also marked, so "show all" leaves
// them hidden; showing one explicitly drops its mark.

import { hubIdSet } from '../../platform/hub_keys';

const hidden = () => hubIdSet('hidden.ids');
const defaults = () => hubIdSet('hidden.defaultIds');

export const hiddenStore = {
  hide(id: number): void {
    hidden().add(id);
  },

  hideMany(ids: Iterable<number>): void {
    const set = hidden();
    for (const id of ids) set.add(id);
  },

  /** Hidden and marked as hidden by default. */
  hideDefault(ids: Iterable<number>): void {
    const set = hidden();
    const marks = defaults();
    for (const id of ids) {
      set.add(id);
      marks.add(id);
    }
  },

  show(id: number): void {
    hidden().delete(id);
    defaults().delete(id);
  },

  showMany(ids: Iterable<number>): void {
    for (const id of ids) this.show(id);
  },

  toggle(id: number): void {
    if (hidden().has(id)) this.show(id);
    else this.hide(id);
  },

  isHidden(id: number): boolean {
    return hidden().has(id);
  },

  /** Shows everything not hidden by default. */
  showAll(): void {
    const set = hidden();
    const marks = defaults();
    for (const id of [...set]) if (!marks.has(id)) set.delete(id);
  },

  reset(): void {
    hidden().clear();
    defaults().clear();
  },

  userHiddenIds(): number[] {
    const marks = defaults();
    return [...hidden()].filter((id) => !marks.has(id));
  },

  userHiddenCount(): number {
    return this.userHiddenIds().length;
  },

  /** A model's mesh ids that are not hidden by default. */
  realMeshIdsOf(meshIds: Iterable<number>): number[] {
    const marks = defaults();
    return [...meshIds].filter((id) => !marks.has(id));
  },

  isModelHidden(meshIds: Iterable<number>): boolean {
    const real = this.realMeshIdsOf(meshIds);
    return real.length > 0 && real.every((id) => hidden().has(id));
  },

  setModelHidden(meshIds: Iterable<number>, hide: boolean): void {
    const real = this.realMeshIdsOf(meshIds);
    if (hide) this.hideMany(real);
    else for (const id of real) hidden().delete(id);
  },
};
