// The parsed form of an IDS document: specifications, their applicability and requirements, the
// facets and the values a facet field may hold.

export type IdsValue =
  | { kind: 'simple'; value: string; base?: string; tolerance?: boolean; and?: undefined }
  | { kind: 'enumeration'; values: string[]; base?: string; tolerance?: boolean; and?: IdsValue[] }
  | { kind: 'pattern'; pattern: string; patterns: string[]; base?: string; and?: IdsValue[] }
  | { kind: 'bounds'; base?: string; bounds: Bounds; and?: IdsValue[] };

export interface Bounds {
  minInclusive?: number | string;
  maxInclusive?: number | string;
  minExclusive?: number | string;
  maxExclusive?: number | string;
  length?: number;
  minLength?: number;
  maxLength?: number;
  totalDigits?: number;
  fractionDigits?: number;
  /** Bound elements whose value could not be read, by element name. */
  unparseableFacets?: string[];
}

export interface EntityFacet {
  type: 'entity';
  name: IdsValue;
  predefinedType?: IdsValue;
  instructions?: string;
}
export interface AttributeFacet {
  type: 'attribute';
  name: IdsValue;
  value?: IdsValue;
  instructions?: string;
}
export interface PropertyFacet {
  type: 'property';
  propertySet: IdsValue;
  baseName: IdsValue;
  dataType?: string;
  value?: IdsValue;
  uri?: string;
  instructions?: string;
}
export interface ClassificationFacet {
  type: 'classification';
  system?: IdsValue;
  value?: IdsValue;
  uri?: string;
  instructions?: string;
}
export interface MaterialFacet {
  type: 'material';
  value?: IdsValue;
  uri?: string;
  instructions?: string;
}
export interface PartOfFacet {
  type: 'partOf';
  relation: string;
  anyRelation: boolean;
  rawRelation?: string;
  entity?: EntityFacet;
  facets?: Facet[];
  instructions?: string;
}

export type Facet =
  EntityFacet | AttributeFacet | PropertyFacet | ClassificationFacet | MaterialFacet | PartOfFacet;
export type FacetType = Facet['type'];
export const FACET_ORDER: readonly FacetType[] = [
  'entity',
  'partOf',
  'classification',
  'attribute',
  'property',
  'material',
];

export type Optionality = 'required' | 'optional' | 'prohibited';

export interface Requirement {
  id: string;
  facet: Facet;
  optionality: Optionality;
  cardinalityRaw?: string;
  description?: string;
  instructions?: string;
}

export interface Specification {
  id: string;
  name: string;
  description?: string;
  instructions?: string;
  identifier?: string;
  ifcVersions: string[];
  ifcVersionRaw?: string;
  applicability: { facets: Facet[]; cardinality?: string };
  requirements: Requirement[];
  minOccurs?: number;
  maxOccurs?: number | 'unbounded';
}

export interface IdsInfo {
  title: string;
  copyright?: string;
  version?: string;
  author?: string;
  date?: string;
  purpose?: string;
  milestone?: string;
  description?: string;
}

/** A preview feature found while parsing: what it is and where. */
export interface PreviewUse {
  feature: string;
  path: string;
}

export interface IdsDocument {
  info: IdsInfo;
  specifications: Specification[];
  schemaLocation?: string;
  /** IDS 1.1 preview features the document uses (read only when opted in). */
  previewFeatures?: PreviewUse[];
}

export class IDSParseError extends Error {
  constructor(
    message: string,
    readonly details?: string,
  ) {
    super(message);
    this.name = 'IDSParseError';
  }
}

export const IDS_NAMESPACE = 'http://standards.buildingsmart.org/IDS';
export const XS_NAMESPACE = 'http://www.w3.org/2001/XMLSchema';
export const XSI_NAMESPACE = 'http://www.w3.org/2001/XMLSchema-instance';
export const IDS_SCHEMA_LOCATION =
  'http://standards.buildingsmart.org/IDS http://standards.buildingsmart.org/IDS/1.0/ids.xsd';
