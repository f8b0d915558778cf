// The entity table and relationships of a composed IFCX graph: which nodes are IFC entities,
// their types (type objects included), names, ids and the edges between them.

import { RelationshipType } from '../../data/model_store';
import type { ComposedNode, Composition } from './compose';

export interface IfcxEntity {
  expressId: number;
  path: string;
  type: string;
  name: string;
  description: string;
  objectType: string;
  hasGeometry: boolean;
  isType: boolean;
}

/** One relationship: a kind, its relating entity and the related ones. */
export interface IfcxRelationship {
  id: number;
  kind: number;
  from: number;
  to: number[];
}

export interface EntityTable {
  entities: IfcxEntity[];
  relationships: IfcxRelationship[];
  pathToId: Map<string, number>;
  idToPath: Map<number, string>;
}

/** True when a class name is a class of the schema (any letter case). */
export type ClassLookup = (name: string) => boolean;

const CLASS = 'bsi::ifc::class';
const MESH = 'usd::usdgeom::mesh';
const MATERIAL = 'bsi::ifc::material';
const SYSTEM = 'bsi::ifc::system::partofsystem';
export const POINT_KEYS = ['pcd::base64', 'points::array', 'points::base64'] as const;
const GUID_LIKE = /^[0-9a-fA-F-]{36}$/;
const COPY_SUFFIX = /_\d{3}$/;

export const SPATIAL_CLASSES: ReadonlySet<string> = new Set([
  'IfcProject',
  'IfcSite',
  'IfcBuilding',
  'IfcBuildingStorey',
  'IfcSpace',
  'IfcSpatialZone',
  'IfcFacility',
  'IfcFacilityPart',
  'IfcBridge',
  'IfcBridgePart',
  'IfcRoad',
  'IfcRoadPart',
  'IfcRailway',
  'IfcRailwayPart',
  'IfcMarineFacility',
  'IfcMarinePart',
  'IfcFacilityPartCommon',
]);

/**
 * Stable express ids per model: a path keeps its id for as long as the table lives, so switching
 * a layer off and on again, or dropping and re-adding a node, gives the same ids.
 */
export class IfcxIdentity {
  private readonly ids = new Map<string, number>();
  private next = 1;

  /** Gives `path` the id another reader chose for it; later new paths count on after it. */
  assign(path: string, id: number): void {
    this.ids.set(path, id);
    this.next = Math.max(this.next, id + 1);
  }

  idOf(path: string): number {
    let id = this.ids.get(path);
    if (id === undefined) {
      id = this.next++;
      this.ids.set(path, id);
    }
    return id;
  }
}

export function classOf(node: ComposedNode): string | null {
  const value = node.attributes.get(CLASS);
  if (typeof value !== 'object' || value === null) return null;
  const code = (value as Record<string, unknown>).code;
  return typeof code === 'string' && code !== '' ? code : null;
}

export function isPointCloudNode(node: ComposedNode): boolean {
  return POINT_KEYS.some((k) => node.attributes.has(k));
}

/** A typed value {type, value, unit?, source?} stands for its value. */
export function plainValue(value: unknown): unknown {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return value;
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  const typed =
    typeof record.type === 'string' &&
    'value' in record &&
    keys.every((k) => k === 'type' || k === 'value' || k === 'unit' || k === 'source');
  return typed ? record.value : value;
}

function text(node: ComposedNode, key: string): string | null {
  const value = plainValue(node.attributes.get(key));
  return typeof value === 'string' ? value : null;
}

/** The inheritance name under which an entity of `cls` names its type: IfcWall gives wallType. */
export function typeSlotName(cls: string): string {
  const bare = cls.startsWith('Ifc') ? cls.slice(3) : cls;
  return bare.charAt(0).toLowerCase() + bare.slice(1) + 'Type';
}

interface ParentRef {
  parent: string;
  name: string;
}

function childName(
  path: string,
  refs: readonly ParentRef[],
  nodes: Map<string, ComposedNode>,
): string | null {
  for (const { parent, name } of refs) {
    if (name === path || GUID_LIKE.test(name)) continue;
    if (COPY_SUFFIX.test(name)) {
      const short = name.slice(0, -4);
      const siblings = nodes.get(parent)?.children;
      if (siblings && siblings.has(short)) return short;
    }
    return name;
  }
  return null;
}

export function buildEntityTable(
  composition: Composition,
  classExists: ClassLookup,
  identity: IfcxIdentity = new IfcxIdentity(),
): EntityTable {
  const { nodes, order } = composition;

  const parents = new Map<string, ParentRef[]>();
  for (const path of order) {
    const node = nodes.get(path);
    if (!node) continue;
    for (const [name, child] of node.children) {
      let list = parents.get(child);
      if (!list) parents.set(child, (list = []));
      list.push({ parent: path, name });
    }
  }

  // Type objects: what an entity inherits under the name its class gives.
  const typeOf = new Map<string, string>();
  const typeObjectsOf = new Map<string, string[]>();
  for (const path of order) {
    const node = nodes.get(path)!;
    const cls = classOf(node);
    if (!cls) continue;
    const target = node.inherits.get(typeSlotName(cls));
    const typeNode = target === undefined ? undefined : nodes.get(target);
    if (!typeNode || target === path) continue;
    const typeClass = classOf(typeNode);
    if (!typeClass) continue;
    if (!/type$/i.test(typeClass) && classExists(typeClass + 'Type'))
      typeOf.set(target!, typeClass + 'Type');
    const list = typeObjectsOf.get(path) ?? [];
    list.push(target!);
    typeObjectsOf.set(path, list);
  }

  const hasMesh = new Map<string, boolean>();
  const meshBelow = (path: string, seen: Set<string>): boolean => {
    const known = hasMesh.get(path);
    if (known !== undefined) return known;
    if (seen.has(path)) return false;
    seen.add(path);
    const node = nodes.get(path);
    let found = !!node && node.attributes.has(MESH);
    if (node && !found)
      for (const child of node.children.values()) if (meshBelow(child, seen)) found = true;
    seen.delete(path);
    hasMesh.set(path, found);
    return found;
  };

  const entities: IfcxEntity[] = [];
  const pathToId = new Map<string, number>();
  const idToPath = new Map<number, string>();
  const add = (path: string, type: string, name: string, node: ComposedNode | null): void => {
    const expressId = identity.idOf(path);
    pathToId.set(path, expressId);
    idToPath.set(expressId, path);
    const points = !!node && isPointCloudNode(node);
    entities.push({
      expressId,
      path,
      type,
      name,
      description: node ? (text(node, 'bsi::ifc::prop::Description') ?? '') : '',
      objectType: node ? (text(node, 'bsi::ifc::prop::ObjectType') ?? '') : '',
      hasGeometry: node ? points || meshBelow(path, new Set()) : false,
      isType: /type$/i.test(type),
    });
  };

  for (const path of order) {
    const node = nodes.get(path)!;
    const cls = classOf(node);
    if (!cls && !isPointCloudNode(node)) continue;
    const type = typeOf.get(path) ?? cls ?? 'IfcGeographicElement';
    const inheritsNothing = node.inherits.size === 0;
    const name =
      text(node, 'bsi::ifc::name') ??
      text(node, 'bsi::ifc::prop::Name') ??
      (inheritsNothing ? text(node, 'bsi::ifc::prop::TypeName') : null) ??
      text(node, 'bsi::ifc::prop::ObjectName') ??
      text(node, 'bsi::ifc::prop::LongName') ??
      childName(path, parents.get(path) ?? [], nodes) ??
      (inheritsNothing ? null : text(node, 'bsi::ifc::prop::TypeName')) ??
      '';
    add(path, type, name, node);
  }

  // Materials: nodes inherited under "material" that carry a material code.
  const materialOwners = new Map<string, string[]>();
  for (const path of order) {
    const node = nodes.get(path)!;
    for (const [slot, target] of node.inherits) {
      if (slot.toLowerCase() !== 'material') continue;
      const material = nodes.get(target);
      const value = material?.attributes.get(MATERIAL);
      const code =
        typeof value === 'object' && value !== null
          ? plainValue((value as Record<string, unknown>).code)
          : null;
      if (!material || typeof code !== 'string' || code === '') continue;
      if (!pathToId.has(target)) add(target, 'IfcMaterial', code, material);
      const list = materialOwners.get(target) ?? [];
      list.push(path);
      materialOwners.set(target, list);
    }
  }

  const relationships: IfcxRelationship[] = [];
  const relate = (kind: number, from: number, to: number[]): void => {
    if (to.length > 0) relationships.push({ id: relationships.length + 1, kind, from, to });
  };
  const byPath = new Map(entities.map((e) => [e.path, e]));

  for (const path of order) {
    const parent = byPath.get(path);
    const node = nodes.get(path)!;
    if (!parent) continue;
    const aggregated: number[] = [];
    const contained: number[] = [];
    for (const child of node.children.values()) {
      const c = byPath.get(child);
      if (!c || c === parent) continue;
      if (SPATIAL_CLASSES.has(parent.type) && SPATIAL_CLASSES.has(c.type))
        aggregated.push(c.expressId);
      else contained.push(c.expressId);
    }
    relate(RelationshipType.Aggregates, parent.expressId, aggregated);
    relate(RelationshipType.ContainsElements, parent.expressId, contained);
  }

  for (const path of order) {
    const node = nodes.get(path)!;
    const member = byPath.get(path);
    const value = node.attributes.get(SYSTEM);
    if (!member || value === undefined) continue;
    for (const ref of Array.isArray(value) ? value : [value]) {
      const target =
        typeof ref === 'object' && ref !== null ? (ref as Record<string, unknown>).ref : null;
      const system = typeof target === 'string' ? byPath.get(target) : undefined;
      if (system) relate(RelationshipType.AssignsToGroup, system.expressId, [member.expressId]);
    }
  }

  for (const [materialPath, inheritors] of materialOwners) {
    const material = byPath.get(materialPath)!;
    const owners = new Set<number>();
    for (const inheritor of inheritors)
      for (const owner of nearestEntities(inheritor, byPath, parents)) owners.add(owner);
    relate(RelationshipType.AssociatesMaterial, material.expressId, [...owners]);
  }

  for (const [path, typePaths] of typeObjectsOf) {
    const entity = byPath.get(path);
    if (!entity) continue;
    for (const typePath of typePaths) {
      const typeEntity = byPath.get(typePath);
      if (typeEntity)
        relate(RelationshipType.DefinesByType, typeEntity.expressId, [entity.expressId]);
    }
  }

  return { entities, relationships, pathToId, idToPath };
}

/** The entities nearest at or above a node, type objects preferred when any of them is one. */
function nearestEntities(
  start: string,
  byPath: Map<string, IfcxEntity>,
  parents: Map<string, ParentRef[]>,
): number[] {
  let level = [start];
  const seen = new Set(level);
  while (level.length > 0) {
    const found = level.map((p) => byPath.get(p)).filter((e): e is IfcxEntity => !!e);
    if (found.length > 0) {
      const types = found.filter((e) => e.isType);
      return (types.length > 0 ? types : found).map((e) => e.expressId);
    }
    const next: string[] = [];
    for (const p of level)
      for (const { parent } of parents.get(p) ?? [])
        if (!seen.has(parent)) {
          seen.add(parent);
          next.push(parent);
        }
    level = next;
  }
  return [];
}
