// What rows and their buttons do: selection, expansion, isolation and hiding, all through the
// page's shared stores so every web view and the renderer follow.

import { editStore } from '../../data/edit_store';
import { RelationshipType } from '../../data/model_store';
import { hiddenStore } from '../../data/stores/hidden';
import { isolationStore } from '../../data/stores/isolation';
import { hoveredId, selectionStore } from '../../data/stores/selection';
import { isFacilityClass } from '../../data/spatial_classes';
import { isProject, isSite, isStorey } from './classes';
import type { HostModel } from './host';
import type { Row } from './rows';
import type { TreeNode } from './tree_types';

export interface ActionContext {
  models: readonly HostModel[];
  rows: readonly Row[];
  expanded: ReadonlySet<string>;
  setExpanded(next: Set<string>): void;
  openProperties(): void;
}

export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
}

export function modifiersOf(e: MouseEvent | KeyboardEvent): Modifiers {
  return { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey };
}

/** The model holding a global id and the local id in it. */
export function locate(
  models: readonly HostModel[],
  gid: number,
): { m: HostModel; local: number } | null {
  let best: HostModel | null = null;
  for (const m of models)
    if (m.store && m.model.offset <= gid && (!best || m.model.offset > best.model.offset)) best = m;
  return best ? { m: best, local: gid - best.model.offset } : null;
}

/** The file children of an element or container, by global id. */
export function fileChildren(models: readonly HostModel[], gid: number): number[] {
  const at = locate(models, gid);
  if (!at) return [];
  const f = at.m.store!.relationships.forward;
  const offset = at.m.model.offset;
  return [
    ...f.getTargets(at.local, RelationshipType.ContainsElements),
    ...f.getTargets(at.local, RelationshipType.Aggregates),
  ].map((l) => l + offset);
}

/** The element's effective descendants (edits included), deleted ones left out. */
export function descendantsOf(models: readonly HostModel[], gid: number): number[] {
  return editStore
    .effectiveDescendants(gid, (id) => fileChildren(models, id))
    .filter((id) => !editStore.isDeleted(id));
}

const isElementNode = (n: TreeNode) => n.elementId !== undefined && n.kind !== 'Group';
/** A project, site or facility: opened, never toggled shut, by a click. */
const isUpperLevel = (n: TreeNode) =>
  isProject(n.kind) || isSite(n.kind) || isFacilityClass(n.kind);

export function isContainerNode(n: TreeNode): boolean {
  return n.spatial === true && n.elementId !== undefined;
}

export function isLeafElement(n: TreeNode): boolean {
  return isElementNode(n) && !isContainerNode(n) && n.leaf;
}

export function isAssembly(n: TreeNode): boolean {
  return isElementNode(n) && !isContainerNode(n) && !n.leaf;
}

/** Whether the row offers "select all elements in this group". */
export function offersSelectAll(n: TreeNode): boolean {
  if (n.kind === 'File') return false;
  if (n.groupIds && n.groupIds.length > 0) return true;
  return isElementNode(n) && !n.leaf && !isUpperLevel(n);
}

/** Whether the row offers the level isolation (storeys, spaces and other inner containers). */
export function offersIsolate(n: TreeNode): boolean {
  return isContainerNode(n) && !isUpperLevel(n);
}

function toggleExpanded(ctx: ActionContext, id: string): void {
  const next = new Set(ctx.expanded);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  ctx.setExpanded(next);
}

function expand(ctx: ActionContext, id: string): void {
  if (ctx.expanded.has(id)) return;
  ctx.setExpanded(new Set([...ctx.expanded, id]));
}

/** A click, Enter or Space on a row; `anchor` is the last clicked row's index. */
export function activateRow(
  ctx: ActionContext,
  index: number,
  mods: Modifiers,
  anchor: number | null,
): void {
  const row = ctx.rows[index];
  if (!row) return;
  const node = row.node;
  if (mods.shift && anchor !== null && node.kind !== 'File' && isElementNode(node)) {
    const [a, b] = anchor < index ? [anchor, index] : [index, anchor];
    const others: number[] = [];
    for (let i = a; i <= b; i++) {
      const n = ctx.rows[i]!.node;
      if (n.kind === 'File' || !isElementNode(n) || i === index) continue;
      if (!others.includes(n.elementId!)) others.push(n.elementId!);
    }
    const clicked = node.elementId!;
    if (mods.ctrl) selectionStore.addMany([...others.filter((id) => id !== clicked), clicked]);
    else selectionStore.selectMany([clicked, ...others.filter((id) => id !== clicked)]);
    return;
  }
  if (node.kind === 'File' && node.modelId) {
    selectionStore.selectFile(node.modelId);
    ctx.openProperties();
    return;
  }
  const gid = node.elementId;
  if (gid !== undefined && isLeafElement(node)) {
    if (mods.ctrl) selectionStore.toggleMulti(gid);
    else {
      selectionStore.select(gid);
      ctx.openProperties();
    }
    return;
  }
  if (gid !== undefined && isContainerNode(node)) {
    selectionStore.select(gid);
    if (isUpperLevel(node)) expand(ctx, node.id);
    else toggleExpanded(ctx, node.id);
    return;
  }
  if (gid !== undefined && isAssembly(node)) {
    if (mods.ctrl) selectionStore.toggleMulti(gid);
    else {
      selectionStore.selectGroup(gid, descendantsOf(ctx.models, gid));
      expand(ctx, node.id);
    }
    return;
  }
  toggleExpanded(ctx, node.id);
}

/** Double click: select (as a group for non-leaf nodes) and frame the selection. */
export function doubleClickRow(ctx: ActionContext, index: number): void {
  const node = ctx.rows[index]?.node;
  if (!node) return;
  const gid = node.elementId;
  if (node.kind === 'File' && node.modelId) selectionStore.selectFile(node.modelId);
  else if (gid !== undefined && isElementNode(node)) {
    if (node.leaf) selectionStore.select(gid);
    else selectionStore.selectGroup(gid, descendantsOf(ctx.models, gid));
  } else if (node.groupIds && node.groupIds.length > 0) {
    selectionStore.selectMany(node.groupIds.filter((id) => !editStore.isDeleted(id)));
  } else return;
  selectionStore.requestFrame();
}

export function hoverRow(node: TreeNode | null): void {
  hoveredId.value = node && isLeafElement(node) ? node.elementId! : null;
}

export function selectAllIn(ctx: ActionContext, node: TreeNode, mods: Modifiers): void {
  const ids = (
    node.groupIds && node.groupIds.length > 0
      ? node.groupIds
      : node.elementId !== undefined
        ? descendantsOf(ctx.models, node.elementId)
        : []
  ).filter((id) => !editStore.isDeleted(id));
  if (mods.ctrl) selectionStore.addMany(ids);
  else selectionStore.selectMany(ids);
}

/** The isolation key and ids of a level; a named storey takes every storey of that name. */
export function levelIsolation(
  ctx: ActionContext,
  node: TreeNode,
): { key: string; ids: number[]; label: string } {
  const gid = node.elementId!;
  const name = node.classLabel ? node.label : '';
  if (isStorey(node.kind) && name !== '') {
    const ids = new Set<number>();
    for (const m of ctx.models) {
      if (!m.store) continue;
      for (const storey of m.store.getEntitiesByType('IFCBUILDINGSTOREY')) {
        const storeyGid = storey + m.model.offset;
        if (editStore.isDeleted(storeyGid)) continue;
        const storeyName = editStore.nameOf(storeyGid) ?? m.store.entities.getName(storey);
        if (storeyName !== name) continue;
        for (const id of descendantsOf(ctx.models, storeyGid)) ids.add(id);
      }
    }
    for (const id of descendantsOf(ctx.models, gid)) ids.add(id);
    return { key: `storey:${name}`, ids: [...ids], label: name };
  }
  return { key: node.id, ids: descendantsOf(ctx.models, gid), label: node.label };
}

export function isolateLevel(ctx: ActionContext, node: TreeNode, mods: Modifiers): void {
  const gid = node.elementId!;
  const { key, ids, label } = levelIsolation(ctx, node);
  if (ids.length === 0) {
    selectionStore.select(gid);
    return;
  }
  if (mods.ctrl) isolationStore.add(key, ids, label);
  else {
    isolationStore.toggle(key, ids, label);
    if (isolationStore.has(key)) selectionStore.select(gid);
  }
}

export function isolateIds(key: string, ids: readonly number[], label: string, mods: Modifiers) {
  const live = ids.filter((id) => !editStore.isDeleted(id));
  if (live.length === 0) return;
  if (mods.ctrl) isolationStore.add(key, live, label);
  else isolationStore.toggle(key, live, label);
}

export function categoryHidden(node: TreeNode): boolean {
  const ids = node.groupIds ?? [];
  return ids.length > 0 && ids.every((id) => hiddenStore.isHidden(id));
}

export function toggleCategory(node: TreeNode): void {
  const ids = node.groupIds ?? [];
  if (categoryHidden(node)) hiddenStore.showMany(ids);
  else hiddenStore.hideMany(ids);
}
