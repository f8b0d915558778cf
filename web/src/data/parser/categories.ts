// Which records of a scanned file the store build retains, and how: decided once per distinct
// upper-case type from the schema's inheritance chain (the type itself included). The first
// category whose rule matches wins.

import { SCHEMA_IDS, type SchemaId, type SchemaInfo } from './schema_info';

export type Category =
  | 'spatial'
  | 'geometry'
  | 'hierarchy-rel'
  | 'property-rel'
  | 'property-entity'
  | 'association-rel'
  | 'type-object'
  | 'group'
  | 'relevant'
  | 'skip';

const SPATIAL_ROOTS = new Set([
  'IFCPROJECT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPACE',
  'IFCFACILITY',
  'IFCFACILITYPART',
  'IFCBRIDGE',
  'IFCBRIDGEPART',
  'IFCROAD',
  'IFCROADPART',
  'IFCRAILWAY',
  'IFCRAILWAYPART',
  'IFCMARINEFACILITY',
]);

const GEOMETRY_ROOTS = new Set([
  'IFCELEMENT',
  'IFCWALL',
  'IFCWALLSTANDARDCASE',
  'IFCDOOR',
  'IFCWINDOW',
  'IFCSLAB',
  'IFCCOLUMN',
  'IFCBEAM',
  'IFCROOF',
  'IFCSTAIR',
  'IFCSTAIRFLIGHT',
  'IFCRAILING',
  'IFCRAMP',
  'IFCRAMPFLIGHT',
  'IFCPLATE',
  'IFCMEMBER',
  'IFCCURTAINWALL',
  'IFCFOOTING',
  'IFCPILE',
  'IFCBUILDINGELEMENTPROXY',
  'IFCFURNISHINGELEMENT',
  'IFCFLOWSEGMENT',
  'IFCFLOWTERMINAL',
  'IFCFLOWCONTROLLER',
  'IFCFLOWFITTING',
  'IFCSPACE',
  'IFCOPENINGELEMENT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCCOVERING',
]);

export const PROPERTY_REL = 'IFCRELDEFINESBYPROPERTIES';

export const ASSOCIATION_RELS = new Set([
  'IFCRELASSOCIATESCLASSIFICATION',
  'IFCRELASSOCIATESMATERIAL',
  'IFCRELASSOCIATESDOCUMENT',
]);

const PROPERTY_ENTITIES = new Set([
  'IFCPROPERTYSET',
  'IFCELEMENTQUANTITY',
  'IFCPROPERTYSINGLEVALUE',
  'IFCPROPERTYENUMERATEDVALUE',
  'IFCPROPERTYBOUNDEDVALUE',
  'IFCPROPERTYTABLEVALUE',
  'IFCPROPERTYLISTVALUE',
  'IFCPROPERTYREFERENCEVALUE',
  'IFCQUANTITYLENGTH',
  'IFCQUANTITYAREA',
  'IFCQUANTITYVOLUME',
  'IFCQUANTITYCOUNT',
  'IFCQUANTITYWEIGHT',
  'IFCQUANTITYTIME',
  'IFCQUANTITYNUMBER',
]);

const RELEVANT = new Set([
  'IFCGEOMETRICREPRESENTATIONCONTEXT',
  'IFCGEOMETRICREPRESENTATIONSUBCONTEXT',
  'IFCUNITASSIGNMENT',
  'IFCSIUNIT',
  'IFCCONVERSIONBASEDUNIT',
  'IFCDERIVEDUNIT',
  'IFCDERIVEDUNITELEMENT',
  'IFCMEASUREWITHUNIT',
  'IFCDIMENSIONALEXPONENTS',
  'IFCMAPCONVERSION',
  'IFCPROJECTEDCRS',
  'IFCMATERIALLAYER',
  'IFCMATERIALLAYERSET',
  'IFCMATERIALLAYERSETUSAGE',
  'IFCMATERIALCONSTITUENTSET',
  'IFCMATERIALCONSTITUENT',
  'IFCMATERIALPROFILESET',
  'IFCMATERIALPROFILE',
  'IFCMATERIAL',
  'IFCCLASSIFICATION',
  'IFCCLASSIFICATIONREFERENCE',
  'IFCDOCUMENTINFORMATION',
  'IFCDOCUMENTREFERENCE',
]);

export const SANITY_FAILURE =
  'IfcRoot-descendant retention (#4204) derives from the schema registry, and its sanity check failed';

/** Categories per upper-case type, for one file's schema. */
export class Categorizer {
  private readonly cache = new Map<string, Category>();
  private checked = false;
  // The file's own tables first; a type they lack is looked up in the others, newest first.
  private readonly order: SchemaId[];

  constructor(
    private readonly info: SchemaInfo,
    schema: SchemaId,
  ) {
    this.order = [schema, ...[...SCHEMA_IDS].reverse().filter((s) => s !== schema)];
  }

  private chainOf(upper: string): readonly string[] {
    for (const schema of this.order) {
      const chain = this.info.chain(schema, upper);
      if (chain.length > 0) return chain;
    }
    return [upper];
  }

  // Relationship types of any of the three schemas.
  private isRelationship(upper: string): boolean {
    return SCHEMA_IDS.some((s) => this.info.chain(s, upper).includes('IFCRELATIONSHIP'));
  }

  /** Throws when the schema tables do not lead IfcWall up to IfcRoot (a broken registry). */
  sanityCheck(): void {
    if (this.checked) return;
    const chain = this.info.chain(this.order[0] as SchemaId, 'IFCWALL');
    if (!chain.includes('IFCROOT'))
      throw new Error(`${SANITY_FAILURE}: IFCWALL resolves to [${chain.join(' → ')}]`);
    this.checked = true;
  }

  categoryOf(upper: string): Category {
    const known = this.cache.get(upper);
    if (known !== undefined) return known;
    this.sanityCheck();
    const category = this.decide(upper);
    this.cache.set(upper, category);
    return category;
  }

  private decide(upper: string): Category {
    const chain = this.chainOf(upper);
    if (chain.some((t) => SPATIAL_ROOTS.has(t))) return 'spatial';
    if (chain.some((t) => GEOMETRY_ROOTS.has(t))) return 'geometry';
    if (upper !== PROPERTY_REL && !ASSOCIATION_RELS.has(upper) && this.isRelationship(upper))
      return 'hierarchy-rel';
    if (upper === PROPERTY_REL) return 'property-rel';
    if (PROPERTY_ENTITIES.has(upper)) return 'property-entity';
    if (ASSOCIATION_RELS.has(upper)) return 'association-rel';
    if (upper.endsWith('TYPE') || upper.endsWith('STYLE')) return 'type-object';
    if (chain.includes('IFCGROUP')) return 'group';
    if (RELEVANT.has(upper) || chain.includes('IFCROOT') || upper.startsWith('IFCREL'))
      return 'relevant';
    return 'skip';
  }
}
