// The views read from relationship records: documents and approvals, groups, presentation layers
// and classifications. Records come from `getEntity`; a native store fetches the ones it lacks
// on demand, so the host runs these builders until the data stops growing.

import type { TreeEditAccessor } from '../../data/edit_store';
import type { ModelStore, StepEntity } from '../../data/model_store';
import { attrText, refOf, refsOf } from '../../data/record_values';
import { t } from '../../translations';
import { elementLabel, elementLeaf, iconOf, isTreeElementClass, stripIfc } from './classes';
import { ModelView } from './spatial';
import { NO_EDITS, rootNode, type TreeModelInput, type TreeNode } from './tree_types';

const refAttr = (entity: StepEntity | null, index: number) => refOf(entity?.attributes[index]);
const refList = (entity: StepEntity | null, index: number) => refsOf(entity?.attributes[index]);

/** Member rows of a group-like node, deleted elements left out. */
function members(view: ModelView, parentId: string, locals: readonly number[]): TreeNode[] {
  const out: TreeNode[] = [];
  const seen = new Set<number>();
  for (const local of locals) {
    if (seen.has(local) || view.deleted(local)) continue;
    seen.add(local);
    const gid = view.gid(local);
    out.push(elementLeaf(`${parentId}-el-${gid}`, gid, view.nameOf(local), view.typeOf(local)));
  }
  return out;
}

function groupNode(
  base: Omit<TreeNode, 'leaf' | 'hasChildren' | 'children' | 'groupIds' | 'count'>,
  children: TreeNode[],
): TreeNode {
  return {
    ...base,
    leaf: false,
    hasChildren: children.length > 0,
    children,
    count: children.length,
    groupIds: children.map((c) => c.elementId!),
  };
}

function hasSource(store: ModelStore): boolean {
  return store.source.byteLength > 0;
}

/** Documents and approvals associated with elements. */
export function buildAssociationTree(
  models: readonly TreeModelInput[],
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const documents: TreeNode[] = [];
  const approvals: TreeNode[] = [];
  for (const m of models) {
    if (!hasSource(m.store)) continue;
    const view = new ModelView(m.store, m.offset, edits);
    for (const rel of m.store.getEntitiesByType('IFCRELASSOCIATESDOCUMENT')) {
      const r = m.store.getEntity(rel);
      const related = refList(r, 4);
      const docId = refAttr(r, 5);
      if (related.length === 0 || docId === null) continue;
      const doc = m.store.getEntity(docId);
      const id = `assoc-doc-${m.offset}-${rel}`;
      const isReference = doc?.type === 'IFCDOCUMENTREFERENCE';
      const name = isReference
        ? attrText(doc, 2) || attrText(doc, 1) || 'Document'
        : attrText(doc, 1) || attrText(doc, 0) || 'Document';
      const children = members(view, id, related);
      if (children.length === 0) continue;
      const node = groupNode(
        {
          id,
          label: name,
          icon: 'description',
          kind: 'Assoc',
          classLabel: isReference ? 'DocumentReference' : 'DocumentInformation',
        },
        children,
      );
      const revision = isReference ? '' : attrText(doc, 7);
      if (revision) node.elev = revision;
      documents.push(node);
    }
    const ifc2x3 = m.store.schemaVersion === 'IFC2X3';
    for (const rel of m.store.getEntitiesByType('IFCRELASSOCIATESAPPROVAL')) {
      const r = m.store.getEntity(rel);
      const related = refList(r, 4);
      const approvalId = refAttr(r, 5);
      if (related.length === 0 || approvalId === null) continue;
      const approval = m.store.getEntity(approvalId);
      const name = ifc2x3
        ? attrText(approval, 5) || attrText(approval, 6) || 'Approval'
        : attrText(approval, 1) || attrText(approval, 0) || 'Approval';
      const status = attrText(approval, ifc2x3 ? 2 : 4);
      const id = `assoc-ap-${m.offset}-${rel}`;
      const children = members(view, id, related);
      if (children.length === 0) continue;
      const node = groupNode({ id, label: name, icon: 'approval', kind: 'Assoc' }, children);
      if (status) node.elev = status;
      approvals.push(node);
    }
  }
  const groups: TreeNode[] = [];
  if (documents.length > 0)
    groups.push(groupOf('assoc-documents', t('left.documents'), 'description', documents));
  if (approvals.length > 0)
    groups.push(groupOf('assoc-approvals', t('left.approvals'), 'approval', approvals));
  return rootNode('assocroot', groups, documents.length + approvals.length);
}

function groupOf(id: string, label: string, icon: string, children: TreeNode[]): TreeNode {
  const ids = new Set<number>();
  for (const c of children) for (const g of c.groupIds ?? []) ids.add(g);
  return {
    id,
    label,
    icon,
    kind: 'AssocGroup',
    leaf: false,
    hasChildren: true,
    children,
    count: children.length,
    groupIds: [...ids],
  };
}

function spelled(store: ModelStore, local: number, entity: StepEntity | null): string {
  return store.entities.getTypeName(local) || entity?.type || '';
}

/** Groups, systems and zones with their members. */
export function buildGroupTree(
  models: readonly TreeModelInput[],
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const groups: TreeNode[] = [];
  for (const m of models) {
    const view = new ModelView(m.store, m.offset, edits);
    for (const rel of m.store.getEntitiesByType('IFCRELASSIGNSTOGROUP')) {
      const r = m.store.getEntity(rel);
      const related = refList(r, 4);
      const groupId = refAttr(r, 6);
      if (related.length === 0 || groupId === null) continue;
      const group = m.store.getEntity(groupId);
      const type = spelled(m.store, groupId, group);
      const name = view.nameOf(groupId) || attrText(group, 2);
      const id = `group-${m.offset}-${rel}`;
      const children = members(view, id, related);
      if (children.length === 0) continue;
      const node = groupNode(
        {
          id,
          label: elementLabel(name, type).label,
          icon: iconOf(type),
          kind: 'Group',
          classLabel: stripIfc(type),
          elementId: view.gid(groupId),
        },
        children,
      );
      groups.push(node);
    }
  }
  return rootNode('groupsroot', groups);
}

const LAYER_TYPES = ['IFCPRESENTATIONLAYERASSIGNMENT', 'IFCPRESENTATIONLAYERWITHSTYLE'];

/** Whether the store holds presentation layers. */
export function hasLayers(store: ModelStore): boolean {
  return LAYER_TYPES.some((type) => store.getEntitiesByType(type).length > 0);
}

/** Whether the store holds classification associations. */
export function hasClassifications(store: ModelStore): boolean {
  return store.getEntitiesByType('IFCRELASSOCIATESCLASSIFICATION').length > 0;
}

/** Presentation layers, each listing the elements whose representations it assigns. */
export function buildLayerTree(
  models: readonly TreeModelInput[],
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const layers: TreeNode[] = [];
  for (const m of models) {
    const store = m.store;
    const view = new ModelView(store, m.offset, edits);
    const layerIds = LAYER_TYPES.flatMap((type) => store.getEntitiesByType(type)).sort(
      (a, b) => a - b,
    );
    if (layerIds.length === 0) continue;
    // Representation id → the layers that assign it.
    const byRepresentation = new Map<number, number[]>();
    const records = new Map<number, StepEntity | null>();
    for (const layer of layerIds) {
      const record = store.getEntity(layer);
      records.set(layer, record);
      for (const item of refList(record, 2)) {
        const list = byRepresentation.get(item) ?? [];
        if (!list.includes(layer)) list.push(layer);
        byRepresentation.set(item, list);
      }
    }
    const elementsOf = new Map<number, number[]>();
    const ids = store.entities.expressId;
    for (let i = 0; i < ids.length; i++) {
      const local = ids[i]!;
      if (!isTreeElementClass(store, view.typeOf(local))) continue;
      const shape = refAttr(store.getEntity(local), 6);
      if (shape === null) continue;
      for (const rep of refList(store.getEntity(shape), 2))
        for (const layer of byRepresentation.get(rep) ?? []) {
          const list = elementsOf.get(layer) ?? [];
          if (!list.includes(local)) list.push(local);
          elementsOf.set(layer, list);
        }
    }
    for (const layer of layerIds) {
      const id = `layer-${m.offset}-${layer}`;
      const children = members(view, id, elementsOf.get(layer) ?? []);
      if (children.length === 0) continue;
      const name = attrText(records.get(layer) ?? null, 0) || `Layer #${layer}`;
      layers.push(groupNode({ id, label: name, icon: 'layers', kind: 'Layer' }, children));
    }
  }
  return rootNode('layersroot', layers);
}

/** Classification references nested under their sources, with the classified elements. */
export function buildClassificationTree(
  models: readonly TreeModelInput[],
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const top: TreeNode[] = [];
  for (const m of models) {
    const store = m.store;
    const view = new ModelView(store, m.offset, edits);
    const nodes = new Map<number, TreeNode>();
    // The node of a classification item, created with its parent chain as needed.
    const nodeOf = (item: number, trail: Set<number>): TreeNode => {
      const have = nodes.get(item);
      if (have) return have;
      const record = store.getEntity(item);
      const reference = record?.type === 'IFCCLASSIFICATIONREFERENCE';
      const code = reference ? attrText(record, 1) : '';
      const name = reference ? attrText(record, 2) : attrText(record, 3);
      const label = code ? `${code} — ${name}` : name || `#${item}`;
      const node: TreeNode = {
        id: `classification-${m.offset}-${item}`,
        label,
        icon: code ? 'label' : 'account_tree',
        kind: 'Classification',
        leaf: false,
        hasChildren: false,
        children: [],
      };
      nodes.set(item, node);
      const parent = reference ? refAttr(record, 3) : null;
      trail.add(item);
      if (parent !== null && !trail.has(parent)) {
        nodeOf(parent, trail).children!.push(node);
      } else {
        top.push(node);
      }
      return node;
    };
    for (const rel of store.getEntitiesByType('IFCRELASSOCIATESCLASSIFICATION')) {
      const r = store.getEntity(rel);
      const related = refList(r, 4);
      const item = refAttr(r, 5);
      if (related.length === 0 || item === null) continue;
      const node = nodeOf(item, new Set());
      const known = new Set(node.children!.map((c) => c.elementId));
      for (const c of members(view, node.id, related))
        if (!known.has(c.elementId)) node.children!.push(c);
    }
  }
  const total = (node: TreeNode): number[] => {
    const ids = new Set<number>();
    for (const c of node.children ?? []) {
      if (c.kind === 'Classification') for (const id of total(c)) ids.add(id);
      else if (c.elementId !== undefined) ids.add(c.elementId);
    }
    node.children = (node.children ?? []).filter(
      (c) => c.kind !== 'Classification' || (c.count ?? 0) > 0,
    );
    node.groupIds = [...ids];
    node.count = ids.size;
    node.hasChildren = (node.children?.length ?? 0) > 0;
    return node.groupIds;
  };
  const kept = top.filter((n) => {
    total(n);
    return (n.count ?? 0) > 0;
  });
  return rootNode('classificationsroot', kept);
}
