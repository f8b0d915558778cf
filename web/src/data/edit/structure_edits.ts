// The record-level side of structural edits within one model: relationship records read with
// their edits applied, their related lists rewritten, and new relationships and assemblies
// written through the entity editor. Created records hold JSON slot values: texts as they are,
// references as "#id", enumerations as written (".NOTDEFINED."), null for an unset slot.

import { RelationshipType, type ModelStore } from '../model_store';
import type { MutationView } from './mutation_view';
import type { StoreEditor } from './store_editor';

const GUID_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$';

/** A fresh IFC GlobalId: 22 characters of the IFC base-64 alphabet (the first one of 0-3). */
export function newGlobalId(random: () => number = Math.random): string {
  let out = GUID_CHARS[Math.floor(random() * 4)]!;
  for (let i = 1; i < 22; i++) out += GUID_CHARS[Math.floor(random() * 64)]!;
  return out;
}

export const ref = (id: number): string => `#${id}`;

/** The id a slot value refers to: a "#12" text, a plain integer, or null. */
export function refId(v: unknown): number | null {
  if (typeof v === 'number' && Number.isInteger(v) && v > 0) return v;
  if (typeof v === 'string') {
    const m = /^#(\d+)$/.exec(v.trim());
    if (m) return Number(m[1]);
  }
  return null;
}

function refList(v: unknown): number[] {
  if (Array.isArray(v)) return v.map(refId).filter((x): x is number => x !== null);
  if (typeof v === 'string') {
    const inner = /^\((.*)\)$/.exec(v.trim())?.[1];
    if (inner !== undefined)
      return inner
        .split(',')
        .map(refId)
        .filter((x): x is number => x !== null);
  }
  const one = refId(v);
  return one === null ? [] : [one];
}

const stepList = (ids: readonly number[]): string => `(${ids.map(ref).join(',')})`;

// Where a relationship kind keeps its two ends.
const SLOTS = {
  aggregates: { relating: 4, related: 5, type: 'IfcRelAggregates' },
  contains: { relating: 5, related: 4, type: 'IfcRelContainedInSpatialStructure' },
  material: { relating: 5, related: 4, type: 'IfcRelAssociatesMaterial' },
} as const;
export type RelKind = keyof typeof SLOTS;

/** One model's records as its edits leave them. */
export class ModelRecords {
  constructor(
    private readonly store: ModelStore | null,
    private readonly view: MutationView,
    private readonly editor: StoreEditor,
  ) {}

  /** A slot of a record: its override, a created record's value, or the file's. */
  slot(id: number, index: number): unknown {
    const override = this.view.getPositionalMutationsForEntity(id).get(index);
    if (override !== undefined) return override;
    const fresh = this.view.readNewEntity(id);
    if (fresh) return fresh.attributes[index] ?? null;
    return this.store?.getEntity(id)?.attributes[index] ?? null;
  }

  typeOf(id: number): string {
    const fresh = this.view.readNewEntity(id);
    if (fresh) return fresh.type.toUpperCase();
    return (
      this.store?.getEntity(id)?.type ??
      this.store?.entities.getTypeName(id) ??
      ''
    ).toUpperCase();
  }

  /** The related ids of a relationship record, edits applied. */
  related(rel: number, kind: RelKind): number[] {
    return refList(this.slot(rel, SLOTS[kind].related));
  }

  /** The relationships of `kind` that hold `id` on their related side, file and created. */
  holding(id: number, kind: RelKind): number[] {
    const code =
      kind === 'aggregates'
        ? RelationshipType.Aggregates
        : kind === 'contains'
          ? RelationshipType.ContainsElements
          : RelationshipType.AssociatesMaterial;
    const out = new Set<number>();
    for (const e of this.store?.relationships.inverse.getEdges(id, code) ?? [])
      if (!this.view.isDeleted(e.relationshipId)) out.add(e.relationshipId);
    const type = SLOTS[kind].type.toUpperCase();
    for (const n of this.view.readNewEntities())
      if (n.type.toUpperCase() === type) out.add(n.expressId);
    // A file relationship an edit gave this id to.
    for (const rel of this.view.getPositionalEntities())
      if (!this.view.isDeleted(rel) && this.typeOf(rel) === type) out.add(rel);
    return [...out].filter((rel) => this.related(rel, kind).includes(id));
  }

  /** The relationship of `kind` whose relating end is `parent`, if any. */
  relatingFrom(parent: number, kind: RelKind): number | null {
    const code =
      kind === 'aggregates' ? RelationshipType.Aggregates : RelationshipType.ContainsElements;
    for (const e of this.store?.relationships.forward.getEdges(parent, code) ?? [])
      if (!this.view.isDeleted(e.relationshipId)) return e.relationshipId;
    for (const n of this.view.readNewEntities())
      if (
        n.type.toUpperCase() === SLOTS[kind].type.toUpperCase() &&
        refId(n.attributes[SLOTS[kind].relating]) === parent
      )
        return n.expressId;
    return null;
  }

  /** Rewrites a relationship's related list; an emptied relationship is deleted. */
  setRelated(rel: number, kind: RelKind, ids: readonly number[]): void {
    if (ids.length === 0) {
      this.view.deleteEntity(rel);
      return;
    }
    this.view.setPositionalAttribute(rel, SLOTS[kind].related, stepList(ids));
  }

  /** Takes `id` out of every relationship of `kind` that holds it. */
  detach(id: number, kind: RelKind): void {
    for (const rel of this.holding(id, kind))
      this.setRelated(
        rel,
        kind,
        this.related(rel, kind).filter((x) => x !== id),
      );
  }

  /** Adds `ids` under `parent`: to its relationship of `kind`, or a new one. */
  attach(
    parent: number,
    ids: readonly number[],
    kind: 'aggregates' | 'contains',
    owner: unknown,
  ): void {
    if (ids.length === 0) return;
    const rel = this.relatingFrom(parent, kind);
    if (rel !== null) {
      const now = this.related(rel, kind);
      this.setRelated(rel, kind, [...now, ...ids.filter((x) => !now.includes(x))]);
      return;
    }
    const attrs: unknown[] = [newGlobalId(), owner ?? null, null, null];
    if (kind === 'aggregates') attrs.push(ref(parent), ids.map(ref));
    else attrs.push(ids.map(ref), ref(parent));
    this.editor.addEntity(SLOTS[kind].type, attrs);
  }

  /** The owner history slot of a record, to give new records the same owner. */
  ownerOf(id: number): unknown {
    return this.slot(id, 1);
  }

  /** The spatial container of an element: its containment relationship's structure. */
  containerOf(id: number): number | null {
    const rel = this.holding(id, 'contains')[0];
    if (rel !== undefined) return refId(this.slot(rel, SLOTS.contains.relating));
    return this.store?.spatialHierarchy?.elementToContainer.get(id) ?? null;
  }

  /** The element that aggregates this one, if any. */
  aggregateParentOf(id: number): number | null {
    const rel = this.holding(id, 'aggregates')[0];
    return rel === undefined ? null : refId(this.slot(rel, SLOTS.aggregates.relating));
  }

  /** The parts an element aggregates, edits applied. */
  partsOf(id: number): number[] {
    const rel = this.relatingFrom(id, 'aggregates');
    return rel === null ? [] : this.related(rel, 'aggregates');
  }

  /** The model's top spatial element below the project: its first site or building. */
  topSpatial(): number | null {
    const project = this.store?.spatialHierarchy?.project;
    return project?.children[0]?.expressId ?? project?.expressId ?? null;
  }

  hasGeometry(id: number): boolean {
    return this.store?.entities.hasGeometry(id) ?? false;
  }
}

/** A model's move: translation in its length unit, rotations in degrees about X, then Y, then Z. */
export interface PlacementShift {
  tx: number;
  ty: number;
  tz: number;
  rx: number;
  ry: number;
  rz: number;
}

type V3 = [number, number, number];

function rotation(p: PlacementShift): (v: V3) => V3 {
  const [a, b, c] = [p.rx, p.ry, p.rz].map((d) => (d * Math.PI) / 180) as V3;
  const [ca, sa, cb, sb, cc, sc] = [
    Math.cos(a),
    Math.sin(a),
    Math.cos(b),
    Math.sin(b),
    Math.cos(c),
    Math.sin(c),
  ];
  return ([x, y, z]) => {
    // About X, then Y, then Z.
    const y1 = ca * y - sa * z;
    const z1 = sa * y + ca * z;
    const x2 = cb * x + sb * z1;
    const z2 = -sb * x + cb * z1;
    return [cc * x2 - sc * y1, sc * x2 + cc * y1, z2];
  };
}

// Rounding noise of the trigonometry (6.1e-17 for cos 90°) is no part of a written placement.
const clean = (v: V3): V3 =>
  v.map((x) => (Math.abs(x) < 1e-12 ? 0 : Number(x.toPrecision(15)))) as V3;

const unreadable = (id: number): Error =>
  new Error(`Cannot shift model: IFC placement entity #${id} is unreadable`);

function numbers(v: unknown, id: number): V3 {
  const list = Array.isArray(v) ? v : null;
  if (!list || list.length < 2 || list.some((x) => typeof x !== 'number' || !Number.isFinite(x)))
    throw unreadable(id);
  return [list[0] as number, list[1] as number, (list[2] as number | undefined) ?? 0];
}

/**
 * Moves the model as a whole in its records: every top-level IfcLocalPlacement gets a new
 * IfcAxis2Placement3D, the shift composed with the one it had; a model without one gets a new
 * IfcLocalPlacement on its first site, else building, else storey. False when there is nothing
 * to place.
 */
export function shiftPlacements(
  records: ModelRecords,
  store: ModelStore,
  editor: StoreEditor,
  view: MutationView,
  shift: PlacementShift,
): boolean {
  const turn = rotation(shift);
  const move = (v: V3): V3 => {
    const r = turn(v);
    return [r[0] + shift.tx, r[1] + shift.ty, r[2] + shift.tz];
  };
  const point = (v: V3): string => ref(editor.addEntity('IfcCartesianPoint', [clean(v)]).expressId);
  const direction = (v: V3): string => ref(editor.addEntity('IfcDirection', [clean(v)]).expressId);
  const axes = (loc: V3, z: V3, x: V3): string =>
    ref(
      editor.addEntity('IfcAxis2Placement3D', [point(loc), direction(z), direction(x)]).expressId,
    );

  const tops = store
    .getEntitiesByType('IFCLOCALPLACEMENT')
    .filter((id) => !view.isDeleted(id) && refId(records.slot(id, 0)) === null);
  for (const lp of tops) {
    const axisId = refId(records.slot(lp, 1));
    if (axisId === null || records.typeOf(axisId) !== 'IFCAXIS2PLACEMENT3D') throw unreadable(lp);
    const locId = refId(records.slot(axisId, 0));
    if (locId === null) throw unreadable(axisId);
    const loc = numbers(records.slot(locId, 0), locId);
    const dir = (slot: number, fallback: V3): V3 => {
      const d = refId(records.slot(axisId, slot));
      return d === null ? fallback : numbers(records.slot(d, 0), d);
    };
    const z = dir(1, [0, 0, 1]);
    const x = dir(2, [1, 0, 0]);
    view.setPositionalAttribute(lp, 1, axes(move(loc), turn(z), turn(x)));
  }
  if (tops.length > 0) return true;
  const holder = ['IFCSITE', 'IFCBUILDING', 'IFCBUILDINGSTOREY']
    .map((t) => store.getEntitiesByType(t)[0])
    .find((id) => id !== undefined);
  if (holder === undefined) return false;
  const placement = editor.addEntity('IfcLocalPlacement', [
    null,
    axes(move([0, 0, 0]), turn([0, 0, 1]), turn([1, 0, 0])),
  ]);
  view.setPositionalAttribute(holder, 5, ref(placement.expressId));
  return true;
}
