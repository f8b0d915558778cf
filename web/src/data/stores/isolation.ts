// Isolation: groups of ids shown alone, shared through hub key "filter.groups". The isolated set
// is the union of every group; no group means nothing is isolated.

import { computed } from '@preact/signals';
import { hubKeysGeneration, hubValue } from '../../platform/hub_keys';
import { tf } from '../../translations';

export interface IsolationGroup {
  key: string;
  ids: number[];
  label: string;
}

export function parseGroups(v: unknown): IsolationGroup[] {
  if (!Array.isArray(v)) return [];
  const out: IsolationGroup[] = [];
  for (const g of v) {
    if (typeof g !== 'object' || g === null) continue;
    const r = g as Record<string, unknown>;
    if (typeof r.key !== 'string' || !Array.isArray(r.ids)) continue;
    out.push({
      key: r.key,
      ids: r.ids.filter((x): x is number => typeof x === 'number'),
      label: typeof r.label === 'string' ? r.label : '',
    });
  }
  return out;
}

const hub = () => {
  void hubKeysGeneration.value;
  return hubValue<unknown>('filter.groups');
};

export const isolationGroups = computed(() => parseGroups(hub().value));

/** The union of every group's ids; null when nothing is isolated. */
export const isolatedIds = computed<Set<number> | null>(() => {
  const groups = isolationGroups.value;
  if (groups.length === 0) return null;
  const out = new Set<number>();
  for (const g of groups) for (const id of g.ids) out.add(id);
  return out;
});

/** The only group's label, or the group count with " filters". */
export const isolationLabel = computed(() => {
  const groups = isolationGroups.value;
  if (groups.length === 0) return '';
  if (groups.length === 1) return groups[0]!.label;
  return tf('filter.groupCount', { count: groups.length });
});

function current(): IsolationGroup[] {
  return parseGroups(hub().signal.peek());
}

function write(groups: IsolationGroup[]): void {
  hub().value = groups;
}

export const isolationStore = {
  has(key: string): boolean {
    return current().some((g) => g.key === key);
  },

  /** This group alone; toggling the only group clears the isolation. */
  toggle(key: string, ids: readonly number[], label: string): void {
    const groups = current();
    if (groups.length === 1 && groups[0]!.key === key) return write([]);
    write([{ key, ids: [...ids], label }]);
  },

  /** Toggles this group among the others. */
  add(key: string, ids: readonly number[], label: string): void {
    const groups = current();
    if (groups.some((g) => g.key === key)) return write(groups.filter((g) => g.key !== key));
    write([...groups, { key, ids: [...ids], label }]);
  },

  set(groups: readonly IsolationGroup[]): void {
    write(groups.map((g) => ({ ...g, ids: [...g.ids] })));
  },

  remove(key: string): void {
    write(current().filter((g) => g.key !== key));
  },

  clear(): void {
    if (current().length > 0) write([]);
  },

  /** Removes ids from every group, dropping groups left empty. */
  dropIds(ids: Iterable<number>): void {
    const drop = new Set(ids);
    const next = current()
      .map((g) => ({ ...g, ids: g.ids.filter((id) => !drop.has(id)) }))
      .filter((g) => g.ids.length > 0);
    write(next);
  },
};
