// The class view: every element of every model under its IFC class, and within a class under its
// ObjectType, with assemblies carrying their parts.

import type { TreeEditAccessor } from '../../data/edit_store';
import { elementLeaf, iconOf, stripIfc } from './classes';
import { ModelView } from './spatial';
import { NO_EDITS, rootNode, type TreeModelInput, type TreeNode } from './tree_types';

function elementNode(view: ModelView, local: number, id: string, trail: Set<number>): TreeNode {
  const gid = view.gid(local);
  const created = view.edits.createdNode(gid);
  const type = created?.kind ?? view.typeOf(local);
  const node = elementLeaf(id, gid, created?.name ?? view.nameOf(local), type);
  const parts = trail.has(local) ? [] : created ? view.extra(local) : view.parts(local);
  if (parts.length > 0) {
    trail.add(local);
    node.children = parts.map((p) => elementNode(view, p, `${id}-el-${view.gid(p)}`, trail));
    trail.delete(local);
    node.leaf = false;
    node.hasChildren = true;
    node.count = parts.length;
  }
  return node;
}

function leafIds(node: TreeNode, out: number[]): number[] {
  if (!node.children || node.children.length === 0) {
    if (node.elementId !== undefined) out.push(node.elementId);
  } else for (const c of node.children) leafIds(c, out);
  return out;
}

interface ClassBucket {
  node: TreeNode;
  types: Map<string, TreeNode>;
  elements: TreeNode[];
}

/** The class view over every model. */
export function buildClassTree(
  models: readonly TreeModelInput[],
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const classes = new Map<string, ClassBucket>();
  for (const m of models) {
    const view = new ModelView(m.store, m.offset, edits);
    const ids = m.store.entities.expressId;
    for (let i = 0; i < ids.length; i++) {
      const local = ids[i]!;
      if (view.deleted(local) || !view.isTreeElement(local)) continue;
      const type = view.typeOf(local);
      let bucket = classes.get(type);
      if (!bucket) {
        bucket = {
          node: {
            id: `cls-${type}`,
            label: stripIfc(type),
            icon: iconOf(type),
            kind: 'ClassGroup',
            leaf: false,
            hasChildren: true,
          },
          types: new Map(),
          elements: [],
        };
        classes.set(type, bucket);
      }
      const objectType = m.store.entities.getObjectType(local).trim();
      const element = elementNode(view, local, `el-${view.gid(local)}`, new Set());
      if (objectType === '') {
        bucket.elements.push(element);
        continue;
      }
      let group = bucket.types.get(objectType);
      if (!group) {
        group = {
          id: `cls-${type}-typ-${objectType}`,
          label: objectType,
          icon: 'label',
          kind: 'TypeGroup',
          leaf: false,
          hasChildren: true,
          children: [],
          count: 0,
        };
        bucket.types.set(objectType, group);
      }
      group.children!.push(element);
      group.count = group.children!.length;
    }
  }
  const groups: TreeNode[] = [];
  for (const bucket of classes.values()) {
    const types = [...bucket.types.values()];
    for (const t of types) t.groupIds = leafIds(t, []);
    types.sort((a, b) => (b.count ?? 0) - (a.count ?? 0));
    const node = bucket.node;
    node.children = [...types, ...bucket.elements];
    node.count = bucket.elements.length + types.reduce((n, t) => n + (t.count ?? 0), 0);
    node.groupIds = leafIds(node, []);
    groups.push(node);
  }
  const assembly = (n: TreeNode) => (n.id.includes('Assembly') ? 1 : 0);
  groups.sort((a, b) => assembly(a) - assembly(b) || (b.count ?? 0) - (a.count ?? 0));
  return rootNode('classroot', groups, groups.length);
}
