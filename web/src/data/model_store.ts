// The shape every front-end panel reads a loaded IFC model through: entity tables, the entity
// index, the relationship graph, the spatial hierarchy, property and quantity tables and the byte
// source single records are parsed from on demand. A natively opened model builds one from the
// native data service's entity store; a model parsed in the page builds one from its own scan.
// Every id here is the model's own (express) id; panels add the model's offset for global ids.

import type { UnitKind } from './units';

/** Where one record's text lies in the model's bytes. */
export interface EntityRef {
  expressId: number;
  /** Upper-case type keyword. */
  type: string;
  byteOffset: number;
  byteLength: number;
  lineNumber: number;
}

/**
 * The model's bytes, whole or in part. A native source holds only the records fetched so far and
 * refuses to hand the whole file over.
 */
export interface ByteSource {
  readonly byteLength: number;
  readonly length: number;
  readonly isResident: boolean;
  readonly contentKey: string;
  slice(start: number, end: number): Uint8Array;
  decodeUtf8(start: number, end: number): string;
}

export interface EntityIndex {
  byId: {
    get(id: number): EntityRef | undefined;
    has(id: number): boolean;
    readonly size: number;
  };
  /** Upper-case type keyword → express ids, in file order. */
  byType: ReadonlyMap<string, readonly number[]>;
}

/** The entity table: one row per retained entity (elements, spatial nodes, types, groups). */
export interface EntityTable {
  readonly count: number;
  /** Express ids in table order. */
  readonly expressId: ArrayLike<number>;
  /** The IFC spelling of the class ("IfcWallStandardCase"); "" for an unknown id. */
  getTypeName(id: number): string;
  getName(id: number): string;
  getGlobalId(id: number): string;
  getDescription(id: number): string;
  getObjectType(id: number): string;
  /** −1 when no row has that GlobalId. */
  getExpressIdByGlobalId(globalId: string): number;
  hasGeometry(id: number): boolean;
  isType(id: number): boolean;
}

/** Value types of properties. */
export const PropertyValueType = {
  String: 0,
  Real: 1,
  Integer: 2,
  Boolean: 3,
  Logical: 4,
  Label: 5,
  Identifier: 6,
  Text: 7,
  Enum: 8,
  Reference: 9,
  List: 10,
} as const;

/** Quantity types. */
export const QuantityType = {
  Length: 0,
  Area: 1,
  Volume: 2,
  Count: 3,
  Weight: 4,
  Time: 5,
  Number: 6,
} as const;

export interface PropertyValue {
  name: string;
  value: unknown;
  /** One of `PropertyValueType`. */
  type: number;
  /** What a measured value is in the model's units, when the panels can show it in SI. */
  unit?: UnitKind;
}

export interface PropertySet {
  name: string;
  /** Express id of the set's record, when it has one. */
  expressId?: number;
  properties: PropertyValue[];
}

export interface QuantityValue {
  name: string;
  /** In the model's own units. */
  value: number;
  /** One of `QuantityType`. */
  type: number;
}

export interface QuantitySet {
  name: string;
  expressId?: number;
  quantities: QuantityValue[];
}

export interface PropertyTable {
  getForEntity(id: number): PropertySet[];
}

export interface QuantityTable {
  getForEntity(id: number): QuantitySet[];
}

/** Relationship kinds: the code of an edge and the IFC relationship it stands for. */
export const RelationshipType = {
  ContainsElements: 1,
  Aggregates: 2,
  Nests: 3,
  ProjectsElement: 4,
  AdheresToElement: 5,
  DefinesByProperties: 10,
  DefinesByType: 11,
  DefinesByObject: 12,
  DefinesByTemplate: 13,
  OverridesProperties: 14,
  AssociatesMaterial: 20,
  AssociatesClassification: 30,
  AssociatesDocument: 31,
  AssociatesConstraint: 32,
  AssociatesApproval: 33,
  AssociatesLibrary: 34,
  AssociatesAppliedValue: 35,
  AssociatesProfileDef: 36,
  AssociatesProfileProperties: 37,
  ConnectsPathElements: 40,
  FillsElement: 41,
  VoidsElement: 42,
  ConnectsElements: 43,
  ConnectsPortToElement: 44,
  ConnectsPorts: 45,
  InterferesElements: 46,
  CoversBldgElements: 47,
  CoversSpaces: 48,
  ServicesBuildings: 49,
  SpaceBoundary: 50,
  ConnectsStructuralActivity: 51,
  ConnectsStructuralMember: 52,
  ConnectsWithEccentricity: 53,
  ConnectsStructuralElement: 54,
  ConnectsWithRealizingElements: 55,
  InteractionRequirements: 56,
  SpaceBoundary1stLevel: 57,
  SpaceBoundary2ndLevel: 58,
  AssignsToGroup: 60,
  AssignsToProduct: 61,
  AssignsToGroupByFactor: 62,
  AssignsToActor: 63,
  AssignsToResource: 64,
  AssignsToProcess: 65,
  AssignsToControl: 66,
  AssignsTasks: 67,
  AssignsToProjectOrder: 68,
  SchedulesCostItems: 69,
  ReferencedInSpatialStructure: 70,
  OccupiesSpaces: 71,
  Declares: 80,
  Positions: 90,
  FlowControlElements: 91,
  Sequence: 92,
} as const;

export type RelationshipKind = (typeof RelationshipType)[keyof typeof RelationshipType];

export interface Edge {
  target: number;
  /** A `RelationshipType` code. */
  type: number;
  relationshipId: number;
  /** Relationships whose edge repeated this one (same source, target and kind). */
  shadowedRelationshipIds?: number[];
}

export interface EdgeTable {
  getEdges(id: number, kind?: number): Edge[];
  getTargets(id: number, kind?: number): number[];
  hasAnyEdges(id: number): boolean;
}

export interface RelationshipGraph {
  /** Relating → related. */
  forward: EdgeTable;
  /** Related → relating. */
  inverse: EdgeTable;
  getRelated(id: number, kind: number, direction: 'forward' | 'inverse'): number[];
  hasRelationship(source: number, target: number, kind?: number): boolean;
  getRelationshipsBetween(
    source: number,
    target: number,
  ): { relationshipId: number; type: number; typeName: string }[];
}

/** One node of the spatial breakdown. */
export interface SpatialNode {
  expressId: number;
  /** The IFC spelling of the node's class. */
  type: string;
  name: string;
  /** Set only when it differs from `name`. */
  longName?: string;
  /** Storeys: elevation in metres, when known. */
  elevation?: number;
  children: SpatialNode[];
  /** Non-spatial elements directly contained. */
  elements: number[];
}

export interface SpatialHierarchy {
  project: SpatialNode;
  byStorey: Map<number, number[]>;
  byBuilding: Map<number, number[]>;
  bySite: Map<number, number[]>;
  bySpace: Map<number, number[]>;
  /** Storey id → elevation in metres. */
  storeyElevations: Map<number, number>;
  storeyHeights: Map<number, number>;
  elementToStorey: Map<number, number>;
  elementToContainer: Map<number, number>;
  /** Ids listed under more than one storey. */
  ambiguousStorey: Set<number>;
  reachableSpatialNodes: Set<number>;
  getStoreyElements(storeyId: number): number[];
  getStoreyByElevation(z: number): number | null;
  getContainingSpace(id: number): number | null;
  getPath(id: number): SpatialNode[];
}

/** The parsed STEP header. */
export interface StepHeader {
  description: string[];
  implementationLevel: string;
  name: string;
  timeStamp: string;
  author: string[];
  organization: string[];
  preprocessorVersion: string;
  originatingSystem: string;
  authorization: string;
  schemaIdentifiers: string[];
}

/** One record parsed whole. */
export interface StepEntity {
  expressId: number;
  /** Upper-case type keyword. */
  type: string;
  /**
   * Attribute values: null for "$", numbers, texts, reference ids as numbers, lists as arrays,
   * typed values as [TYPENAME, value], enumerations as written (".T.").
   */
  attributes: unknown[];
  /** Positions of the attributes that are enumerations. */
  enumAttrIndices?: number[];
}

/**
 * Where the lookups that gather every relationship record touching an entity find the records
 * the byte-level readers could not vouch for (a page-parsed store has one).
 */
export interface SelectionRelationshipIndex {
  /** Type and property-definition relationship rows. */
  typeRows: number;
  /** Their object × definition pairs, over distinct ids. */
  typeReferences: number;
  /** Rows the fast reader cannot vouch for (a partial read, a definition that is no set). */
  unverifiedTypeRows: number[];
  /** Relationships the byte-level readers failed to read. */
  missing: number[];
  /** Type object → IfcRelDefinesByProperties ids that give it properties. */
  typeDefinitions: Map<number, number[]>;
  /** Object × definition pairs found by reading the unverified rows whole. */
  typeExceptionalReferences: number;
  /** Relationship id → why its full read was refused. */
  typeRefusals: Map<number, string>;
  /** Subject id → relationship ids found by a full read. */
  exceptionalSubjects: Map<number, number[]>;
  /** Definition id → relationship ids found by a full read. */
  exceptionalDefinitionTargets: Map<number, number[]>;
  /** Relationships whose full read failed; the consumer retries them. */
  retryTypeRows: number[];
}

export interface ModelStore {
  /** "IFC2X3", "IFC4", "IFC4X3" or "IFC5". */
  readonly schemaVersion: string;
  readonly entityCount: number;
  readonly fileSize: number;
  readonly parseTime: number;
  /** Metres per model length unit. */
  readonly lengthUnitScale: number;
  readonly sourceHeader: StepHeader | null;
  readonly source: ByteSource;
  readonly entityIndex: EntityIndex;
  readonly entities: EntityTable;
  readonly properties: PropertyTable;
  readonly quantities: QuantityTable;
  readonly relationships: RelationshipGraph;
  readonly spatialHierarchy: SpatialHierarchy | null;
  /** "step" for a store the page built from the model's own bytes. */
  readonly sourceKind?: 'step';
  /** Whether the length unit was read from the file or taken as metres. */
  readonly lengthUnitSource?: 'declared' | 'default';
  readonly selectionRelationshipIndex?: SelectionRelationshipIndex;
  /** Present when properties, quantities and associations are read on demand from the source. */
  readonly onDemandPropertyMap?: ReadonlyMap<number, readonly number[]>;
  readonly onDemandQuantityMap?: ReadonlyMap<number, readonly number[]>;
  readonly onDemandClassificationMap?: ReadonlyMap<number, readonly number[]>;
  readonly onDemandMaterialMap?: ReadonlyMap<number, readonly number[]>;
  readonly onDemandDocumentMap?: ReadonlyMap<number, readonly number[]>;
  /** The record parsed whole; null when it is unknown or (native) not fetched yet. */
  getEntity(id: number): StepEntity | null;
  /** Ids of one type keyword (any case), in file order; no subtypes. */
  getEntitiesByType(type: string): number[];
  /** The element's property sets read on demand (records must be present). */
  getProperties?(id: number): PropertySet[];
  /** The element's quantity sets read on demand (records must be present). */
  getQuantities?(id: number): QuantitySet[];
}
