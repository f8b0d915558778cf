// The plain rules between the canvas's tools and the page: which model a global id belongs to,
// an element's descendants and type, an entity's triangles in world space for the measuring
// tool, what the ray caster's casts skip and cut, and the order in which the canvas's keys reach
// the tools.

import { editStore } from '../../data/edit_store';
import { RelationshipType } from '../../data/model_store';
import type { MeshPiece as MeasurePiece } from '../../viewer/measure/mesh_features';
import { clipStateOf } from '../../viewer/raycast/clip';
import type { RaycastOptions } from '../../viewer/raycast/types';
import { cutStateOf } from '../../viewer/section/section_aware_pick';
import type { ClipBoxState } from '../../viewer/section/clip_box_store';
import type { SectionState } from '../../viewer/section/section_store';
import type { Box3, MeshPiece, PickOptions } from '../../viewer/types';
import type { OpenModel } from './models';

/** The model holding a global id (the one with the largest offset not above it). */
export function modelOfId(models: readonly OpenModel[], gid: number): OpenModel | null {
  let best: OpenModel | null = null;
  for (const m of models)
    if (m.offset <= gid && gid <= m.offset + m.maxExpressId && (!best || m.offset > best.offset))
      best = m;
  return best;
}

/** A loaded model file by its id: its name and its drawn element ids. */
export function modelOfFile(
  models: readonly OpenModel[],
  modelId: string,
): { name: string; elementIds: readonly number[] } | null {
  const m = models.find((x) => x.id === modelId);
  return m ? { name: m.name, elementIds: [...m.meshIds] } : null;
}

/** The file children of an element or container: contained and aggregated parts, the openings
 *  that void it and what fills them. */
function fileChildren(models: readonly OpenModel[], gid: number): number[] {
  const m = modelOfId(models, gid);
  const store = m?.store?.modelStore?.() ?? null;
  if (!m || !store) return [];
  const f = store.relationships.forward;
  const local = gid - m.offset;
  return [
    ...f.getTargets(local, RelationshipType.ContainsElements),
    ...f.getTargets(local, RelationshipType.Aggregates),
    ...f.getTargets(local, RelationshipType.VoidsElement),
    ...f.getTargets(local, RelationshipType.FillsElement),
  ].map((l) => l + m.offset);
}

/** The element's effective descendants (edits applied, deleted ones left out). */
export function descendantsOf(models: readonly OpenModel[], gid: number): number[] {
  return editStore
    .effectiveDescendants(gid, (id) => fileChildren(models, id))
    .filter((id) => !editStore.isDeleted(id));
}

/** The IFC type of an element ("IFCSLAB"), for the walk's pass-through list. */
export function typeOfElement(models: readonly OpenModel[], gid: number): string | undefined {
  const m = modelOfId(models, gid);
  const type = m?.store?.entity(gid - m.offset)?.type;
  return type ? type.toUpperCase() : undefined;
}

/** An entity's pick pieces with world positions (the scene keeps them relative to an origin). */
export function worldPiecesOf(pieces: readonly MeshPiece[], id: number): MeasurePiece[] {
  const out: MeasurePiece[] = [];
  for (const p of pieces) {
    if (p.expressId !== id) continue;
    const o = p.origin;
    if (!o || (o[0] === 0 && o[1] === 0 && o[2] === 0)) {
      out.push({ positions: p.positions, indices: p.indices });
      continue;
    }
    const world = new Float64Array(p.positions.length);
    for (let i = 0; i < world.length; i += 3) {
      world[i] = p.positions[i]! + o[0];
      world[i + 1] = p.positions[i + 1]! + o[1];
      world[i + 2] = p.positions[i + 2]! + o[2];
    }
    out.push({ positions: world, indices: p.indices });
  }
  return out;
}

/** What a cast skips and cuts: the pick's hidden and isolated ids and the active cut. */
export function castOptions(
  pick: PickOptions,
  section: SectionState,
  clip: ClipBoxState,
  bounds: Box3 | null,
): RaycastOptions {
  const cut = cutStateOf(section, clip, bounds);
  const options: RaycastOptions = {
    hiddenIds: pick.hiddenIds ?? new Set(),
    isolatedIds: pick.isolatedIds ?? null,
  };
  if (cut.plane !== null || cut.box !== null) options.clip = clipStateOf(cut.plane, cut.box);
  return options;
}

/** The tools a key on the canvas may go to, in the order they are asked. */
export interface KeyRoute {
  /** Escape closes an open dialog before anything else (the settings dialog). */
  closeDialog(): boolean;
  /** Walking takes its movement keys (and Escape) first. */
  walk(e: KeyboardEvent): boolean;
  /** Escape cancels a section pick before anything else sees it. */
  sectionEscape(): boolean;
  measure(e: KeyboardEvent): boolean;
  /** Markup's Escape, Delete and Backspace while it is on. */
  markup?(e: KeyboardEvent): boolean;
  /** Escape with nothing else to do leaves rectangle selection. */
  leaveMarquee(): boolean;
}

/** True when one tool took the key; the caller then marks the event handled. */
export function routeKey(e: KeyboardEvent, route: KeyRoute): boolean {
  if (e.key === 'Escape' && route.closeDialog()) return true;
  if (route.walk(e)) return true;
  if (e.key === 'Escape' && route.sectionEscape()) return true;
  if (route.measure(e)) return true;
  if (route.markup?.(e) === true) return true;
  return e.key === 'Escape' && route.leaveMarquee();
}
