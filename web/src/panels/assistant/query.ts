// The tools' own logic over plain data: walking the spatial tree within one node budget, and an
// IDS document authored from a flat argument object.

import type { Json } from './schema';

export const TREE_NODE_BUDGET = 300;
export const TREE_ELEMENT_IDS = 200;

export interface SpatialNode {
  id: number;
  type?: string;
  kind: string;
  name: string;
  longName?: string;
  elevation?: number;
  elements: readonly number[];
  children: readonly SpatialNode[];
}

export interface TreeOptions {
  /** Levels below the project; absent, zero or negative: unlimited. */
  maxDepth?: number | undefined;
  includeElements?: boolean | undefined;
}

type Out = { [key: string]: Json };

/** The trees of every model, 300 nodes in all; what the budget or the depth leaves out is counted. */
export function walkSpatialTrees(
  models: readonly { name: string; root: SpatialNode | null }[],
  options: TreeOptions = {},
): Out {
  const depthLimit =
    options.maxDepth !== undefined && options.maxDepth > 0
      ? Math.floor(options.maxDepth)
      : Infinity;
  let budget = TREE_NODE_BUDGET;
  let leftOut = 0;
  const visit = (node: SpatialNode, depth: number): Out => {
    budget--;
    const out: Out = { id: node.id, type: node.type ?? node.kind, name: node.name };
    if (node.longName) out.longName = node.longName;
    if (typeof node.elevation === 'number') out.elevation = node.elevation;
    if (node.elements.length > 0) {
      out.elementCount = node.elements.length;
      if (options.includeElements)
        out.elements = node.elements.slice(0, TREE_ELEMENT_IDS) as Json[];
    }
    if (node.children.length === 0) return out;
    if (depth >= depthLimit) {
      out.childrenNotListed = node.children.length;
      leftOut += node.children.length;
      return out;
    }
    const children: Json[] = [];
    for (const child of node.children) {
      if (budget <= 0) break;
      children.push(visit(child, depth + 1));
    }
    out.children = children;
    const skipped = node.children.length - children.length;
    if (skipped > 0) {
      out.childrenNotListed = skipped;
      leftOut += skipped;
    }
    return out;
  };
  const trees: Json[] = [];
  const without: Json[] = [];
  for (const model of models) {
    if (!model.root) without.push(model.name);
    else if (budget > 0) trees.push({ model: model.name, tree: visit(model.root, 0) });
    else leftOut++;
  }
  const reply: Out = { models: trees };
  if (without.length > 0) reply.withoutHierarchy = without;
  if (leftOut > 0) reply.note = `${leftOut} node(s) left out by the depth/size cap.`;
  return reply;
}

const IDS_VERSIONS = ['IFC2X3', 'IFC4', 'IFC4X3_ADD2'];

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

function record(value: Json | undefined): { [key: string]: Json } {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function requiredValue(r: { [key: string]: Json }): Json | undefined {
  const pattern = text(r.valuePattern);
  if (pattern) return { pattern };
  const values = Array.isArray(r.valueEnum)
    ? r.valueEnum.filter((v) => typeof v === 'string' && v.trim() !== '')
    : [];
  if (values.length > 0) return { enumeration: values };
  const exact = text(r.value);
  return exact ? { simpleValue: exact } : undefined;
}

function requirement(r: { [key: string]: Json }, id: string): Out | null {
  const facet = text(r.facet) || 'property';
  const optionality =
    r.optionality === 'optional' || r.optionality === 'prohibited' ? r.optionality : 'required';
  const out: Out = { id, facet, optionality };
  const value = requiredValue(r);
  switch (facet) {
    case 'property': {
      const propertySet = text(r.propertySet);
      const baseName = text(r.baseName);
      if (!propertySet || !baseName) return null;
      Object.assign(out, { propertySet, baseName });
      if (text(r.dataType)) out.dataType = text(r.dataType).toUpperCase();
      break;
    }
    case 'attribute':
      out.attributeName = text(r.attributeName) || 'Name';
      break;
    case 'classification':
      if (text(r.system)) out.system = text(r.system);
      break;
    case 'material':
      break;
    case 'entity': {
      const entity = text(r.entityClass) || text(r.value);
      if (!entity) return null;
      out.entityClass = entity.toUpperCase();
      return out;
    }
    case 'partOf':
      out.relation = text(r.relation) || 'IfcRelContainedInSpatialStructure';
      if (text(r.parentEntity)) out.parentEntity = text(r.parentEntity).toUpperCase();
      return out;
    default:
      return null;
  }
  if (value !== undefined) out.value = value;
  return out;
}

/** The IDS document of create_ids, or its refusal. `today` is YYYY-MM-DD. */
export function authorIds(args: { [key: string]: Json }, today: string): Out {
  const specs = Array.isArray(args.specifications) ? args.specifications : [];
  if (specs.length === 0) return { error: 'No specifications provided.' };
  const specifications = specs.map((raw, i) => {
    const s = record(raw);
    const versions = Array.isArray(s.ifcVersions)
      ? s.ifcVersions
          .filter((v): v is string => typeof v === 'string')
          .map((v) => v.trim().toUpperCase())
          .filter((v) => IDS_VERSIONS.includes(v))
      : [];
    const entity = text(s.entity);
    const applicability: Json[] = [];
    if (entity) {
      const facet: Out = { facet: 'entity', name: entity.toUpperCase() };
      if (text(s.predefinedType)) facet.predefinedType = text(s.predefinedType).toUpperCase();
      applicability.push(facet);
    }
    const requirements = (Array.isArray(s.requirements) ? s.requirements : [])
      .map((r, j) => requirement(record(r), `req-${i}-${j}`))
      .filter((r): r is Out => r !== null);
    return {
      id: `spec-${i}`,
      name: text(s.name) || `Specification ${i + 1}`,
      description: text(s.description),
      ifcVersions: versions.length > 0 ? versions : ['IFC4'],
      applicability,
      requirements,
      minOccurs: 1,
      maxOccurs: 'unbounded',
    };
  });
  return {
    info: {
      title: text(args.title) || 'New IDS',
      author: text(args.author),
      description: text(args.description),
      date: today,
      version: '1.0',
    },
    specifications,
  };
}
