// What checking an IDS needs of one model, whatever it was read from: the classes, attributes,
// predefined types, property sets (type ones merged under the occurrence's), classifications,
// materials and parents of its objects.

export type ScalarKind = 'string' | 'real' | 'integer' | 'boolean' | 'logical' | 'enum';

/** One value as the model holds it. */
export interface ModelValue {
  kind: ScalarKind;
  /** Booleans as true/false; logical unknown as null. */
  value: string | number | boolean | null;
  /** The IFC defined type it was written with (upper case), when typed. */
  ifcType?: string;
}

/** An attribute read: absent ($), a scalar, or something that holds no simple value. */
export type AttributeRead =
  | { kind: 'unknown-attribute' }
  | { kind: 'null' }
  | { kind: 'value'; value: ModelValue }
  | { kind: 'list'; empty: boolean }
  | { kind: 'object' };

export interface ModelProperty {
  name: string;
  /** Every value the property holds (one for a single value, several for lists, enumerations, bounds and tables). */
  values: ModelValue[];
  /** The data type of the property (the first value's defined type, or the quantity's measure). */
  dataType: string | null;
  /** True when the property holds no value at all ($ or an empty list). */
  empty: boolean;
}

export interface ModelPropertySet {
  name: string;
  properties: ModelProperty[];
}

export interface ModelClassification {
  system: string | null;
  /** Identifications of the reference and its parent references, nearest first. */
  values: string[];
  uris: string[];
}

export type PartOfRelation =
  | 'IfcRelAggregates'
  | 'IfcRelAssignsToGroup'
  | 'IfcRelContainedInSpatialStructure'
  | 'IfcRelNests'
  | 'IfcRelVoidsElement'
  | 'IfcRelFillsElement';

export interface IdsModel {
  /** Builds what the checks read, giving the page a turn through `turn` (which may throw to stop). */
  prepare?(turn: () => Promise<void>): Promise<void>;
  /** IFC2X3, IFC4 or IFC4X3. */
  readonly schema: string;
  /** Every object and type object (what a specification without an entity filter applies to). */
  objectIds(): readonly number[];
  /** Objects of exactly this class (upper case). */
  idsOfClass(upper: string): readonly number[];
  /**
   * IFC2X3 only: the newer occurrence class an element counts as through its type object, where
   * the older schema has no such occurrence class (a flow terminal typed as an air terminal).
   */
  classThroughType?(id: number): string | null;
  /** The ids whose `classThroughType` is this class (upper case). */
  idsThroughType?(upper: string): readonly number[];
  /** Upper-case class of an id; "" when unknown. */
  className(id: number): string;
  /** The schema spelling of the class, for messages. */
  classSpelling(id: number): string;
  globalId(id: number): string;
  name(id: number): string;
  /** The class's attribute names in record order. */
  attributeNames(id: number): readonly string[];
  attribute(id: number, name: string): AttributeRead;
  predefinedType(id: number): string | null;
  propertySets(id: number): ModelPropertySet[];
  /** null when this source cannot tell. */
  classifications(id: number): ModelClassification[] | null;
  /** Candidate names of the element's materials; null when this source cannot tell. */
  materials(id: number): string[] | null;
  /** The ids one step up through the relation. */
  parents(id: number, relation: PartOfRelation): readonly number[];
}
