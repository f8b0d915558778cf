// The tree's node shape and the inputs its builders share.

import type { TreeEditAccessor } from '../../data/edit_store';
import type { ModelStore } from '../../data/model_store';

export type NodeKind =
  | 'File'
  | 'Root'
  | 'Tag'
  | 'ClassGroup'
  | 'TypeGroup'
  | 'AssocGroup'
  | 'Assoc'
  | 'Group'
  | 'Layer'
  | 'Classification'
  | string;

export interface TreeNode {
  /** Unique in its view. */
  id: string;
  label: string;
  icon: string;
  /** A node kind, or the IFC class of an element or container. */
  kind: NodeKind;
  leaf: boolean;
  /** Global id of an element or container. */
  elementId?: number;
  /** File nodes: the model's id. */
  modelId?: string;
  /** The class without "Ifc", beside a named element. */
  classLabel?: string;
  count?: number;
  hasChildren: boolean;
  /** Absent until the node is expanded, where children are built lazily. */
  children?: TreeNode[];
  /** Global ids the node stands for when selected, isolated or hidden. */
  groupIds?: number[];
  /** Storey elevation, document revision or approval status. */
  elev?: string;
  /** Spatial containers (the rows that never get sorted among their siblings). */
  spatial?: boolean;
}

/** The kind of the row that says a breakdown is too deep to list further. */
export const DEPTH_NOTICE = 'DepthNotice';

/** A model as the builders take it: its store and its global id offset. */
export interface TreeModelInput {
  store: ModelStore;
  offset: number;
}

export type GroupMode =
  'spatial' | 'class' | 'associations' | 'groups' | 'layers' | 'classifications';

export const GROUP_MODES: readonly GroupMode[] = [
  'spatial',
  'class',
  'associations',
  'groups',
  'layers',
  'classifications',
];

export type Trees = Record<GroupMode, TreeNode>;

/** An accessor that knows no edits. */
export const NO_EDITS: TreeEditAccessor = {
  isDeleted: () => false,
  nameOf: () => null,
  typeOf: () => null,
  movedAway: () => false,
  extraChildren: () => [],
  createdNode: () => null,
};

export function rootNode(id: string, children: TreeNode[], count?: number): TreeNode {
  return {
    id,
    label: '',
    icon: 'account_tree',
    kind: 'Root',
    leaf: false,
    hasChildren: children.length > 0,
    children,
    count: count ?? children.length,
  };
}
