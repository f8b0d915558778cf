// Georeference edits made through the Location view's store end up in the exported IFC: the
// written file is read back by our own extraction and by an independent IFC reader.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { PageEditStore } from '../../src/data/edit/edit_store';
import { resetResolutionForTests } from '../../src/data/crs/resolve';
import { extractGeoreference, readSiteRef, type GeoRecords } from '../../src/data/crs/georef_info';
import { parseRecordText } from '../../src/data/entity_extractor';
import type { StepEntity } from '../../src/data/model_store';
import {
  compoundAngle,
  GEOREF_NO_CONTEXT_TEXT,
  GEOREF_PSETS_TEXT,
  SITE_REF_NO_SITE_TEXT,
  type GeorefEditValues,
  type GeorefWrite,
} from '../../src/data/export/georef_write';
import { GEOREF_IFC2X3_TEXT, StepExporter } from '../../src/data/export/step_exporter';
import { readStepDocument } from '../../src/data/export/step_records';
import { chooseIfcRoute, type RouteModel } from '../../src/panels/export/routes';
import { GeorefStore, type GeoModel } from '../../src/panels/georef/store';
import { GEO_SAMPLES, geoSample, groundDistance, haveGeoSamples } from '../crs/geo_helpers';
import { oracleRecords } from '../ifc_oracle';

beforeEach(() => {
  window.localStorage.clear();
  resetResolutionForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

/** The records of an exported file, as the page's extraction reads a model. */
function recordsOfText(text: string): GeoRecords {
  const doc = readStepDocument(text);
  const byId = new Map<number, StepEntity | null>();
  for (const r of doc.records) byId.set(r.id, parseRecordText(`#${r.id}=${r.type}(${r.args});`));
  return {
    getEntity: (id) => byId.get(id) ?? null,
    getEntitiesByType: (type) =>
      doc.records.filter((r) => r.type === type.toUpperCase()).map((r) => r.id),
  };
}

function exported(text: string, georef: GeorefWrite | null, schema?: 'IFC2X3' | 'IFC4') {
  const result = new StepExporter({ text, georef }).export(schema ? { schema } : {});
  return { result, text: new TextDecoder().decode(result.content) };
}

function storeOf(models: GeoModel[]) {
  const edits = new PageEditStore({ models: () => [] });
  return { edits, geo: new GeorefStore(() => models, edits) };
}

function writeOf(edits: PageEditStore, id: string): GeorefWrite {
  return {
    edit: edits.georefEditFor(id) as GeorefEditValues | null,
    site: edits.siteRefEditFor(id) as { lat: number; lon: number } | null,
  };
}

const sampleText = (kind: string) =>
  readFileSync(`${GEO_SAMPLES}/geographic-referencing-${kind}.ifc`, 'utf8');

describe.skipIf(!haveGeoSamples)('georeference edits in the exported file', () => {
  test('Apply on the UTM sample rewrites its conversion and site in place', async () => {
    const { geo, edits } = storeOf([
      { id: 'utm', name: 'utm', records: geoSample('utm'), lengthUnitScale: 0.001 },
    ]);
    const before = geo.siteRefFor('utm')!;
    expect(
      await geo.applyEdit('utm', {
        crsName: 'EPSG:25832',
        eastings: 458_757.3,
        northings: 5_438_132.25,
        orthogonalHeight: 120.5,
        rotationDeg: 30,
        scale: 0.001,
      }),
    ).toBe(true);
    const { result, text } = exported(sampleText('utm'), writeOf(edits, 'utm'));
    expect(result.stats.warnings).toEqual([]);
    expect(text).toMatch(/^#2=IFCMAPCONVERSION\(#100011,#1,458757\.3,5438132\.25,120\.5,/m);

    // Our own extraction: the same conversion, edited, and the moved site reference.
    const back = recordsOfText(text);
    const info = extractGeoreference(back);
    expect(info.source).toBe('mapConversion');
    expect(info.projectedCRS?.name).toBe('EPSG:25832');
    expect(info.mapConversion).toMatchObject({
      id: 2,
      eastings: 458_757.3,
      northings: 5_438_132.25,
      orthogonalHeight: 120.5,
      scale: 0.001,
    });
    expect(info.mapConversion!.xAxisAbscissa).toBeCloseTo(Math.cos(Math.PI / 6), 12);
    expect(info.mapConversion!.xAxisOrdinate).toBeCloseTo(0.5, 12);
    const site = readSiteRef(back)!;
    const edited = geo.siteRefFor('utm')!;
    // About 100 m east and 100 m south of the file's origin; written to a millionth of a second.
    expect(groundDistance(before, site)).toBeCloseTo(Math.hypot(100, 100), -1);
    expect(groundDistance(edited, site)).toBeLessThan(1e-4);

    // The independent reader agrees, and sees one conversion and one site.
    const conversions = await oracleRecords(result.content, 'IFCMAPCONVERSION');
    expect(conversions).toHaveLength(1);
    expect(conversions[0]).toMatchObject({
      Eastings: 458_757.3,
      Northings: 5_438_132.25,
      OrthogonalHeight: 120.5,
      Scale: 0.001,
    });
    expect(conversions[0]!.XAxisOrdinate as number).toBeCloseTo(0.5, 12);
    const sites = await oracleRecords(result.content, 'IFCSITE');
    expect(sites).toHaveLength(1);
    expect(sites[0]!.RefLatitude).toEqual(compoundAngle(site.lat));
    expect(sites[0]!.RefLongitude).toEqual(compoundAngle(site.lon));
    const crs = await oracleRecords(result.content, 'IFCPROJECTEDCRS');
    expect(crs.map((c) => c.Name)).toEqual(['EPSG:25832']);
  });

  test('another CRS renames the target CRS and drops the texts of the old one', async () => {
    const { geo, edits } = storeOf([
      { id: 'utm', name: 'utm', records: geoSample('utm'), lengthUnitScale: 0.001 },
    ]);
    await geo.applyEdit('utm', {
      crsName: 'EPSG:32632',
      eastings: 458_657.3,
      northings: 5_438_232.25,
      orthogonalHeight: 113.7,
      rotationDeg: 74.3,
      scale: null,
    });
    const { text, result } = exported(sampleText('utm'), writeOf(edits, 'utm'));
    expect(text).toMatch(/^#1=IFCPROJECTEDCRS\('EPSG:32632',\$,\$,\$,\$,\$,#3\);/m);
    expect(text).toMatch(
      /^#2=IFCMAPCONVERSION\(#100011,#1,458657\.3,5438232\.25,113\.7,[^,]+,[^,]+,\$\);/m,
    );
    const info = extractGeoreference(recordsOfText(text));
    expect(info.projectedCRS).toMatchObject({ name: 'EPSG:32632', mapZone: null });
    expect(info.mapConversion?.scale).toBeNull();
    const crs = await oracleRecords(result.content, 'IFCPROJECTEDCRS');
    expect(crs[0]).toMatchObject({ Name: 'EPSG:32632' });
  });

  test('the rigid operation is replaced by a new conversion on the same context', async () => {
    const { geo, edits } = storeOf([
      { id: 'r', name: 'r', records: geoSample('rigid-operation'), lengthUnitScale: 1 },
    ]);
    await geo.applyEdit('r', {
      crsName: 'EPSG:25833',
      eastings: 433_000,
      northings: 5_134_000,
      orthogonalHeight: 475,
      rotationDeg: 0,
      scale: null,
    });
    const { text, result } = exported(sampleText('rigid-operation'), writeOf(edits, 'r'));
    expect(text).not.toMatch(/IFCRIGIDOPERATION/);
    const info = extractGeoreference(recordsOfText(text));
    expect(info).toMatchObject({ source: 'mapConversion', operation: 'IFCMAPCONVERSION' });
    expect(info.projectedCRS?.name).toBe('EPSG:25833');
    expect(info.mapConversion).toMatchObject({
      sourceCRS: 21,
      eastings: 433_000,
      northings: 5_134_000,
    });
    expect(await oracleRecords(result.content, 'IFCRIGIDOPERATION')).toEqual([]);
    const conversions = await oracleRecords(result.content, 'IFCMAPCONVERSION');
    expect(conversions).toHaveLength(1);
    expect(conversions[0]).toMatchObject({
      SourceCRS: 21,
      Eastings: 433_000,
      OrthogonalHeight: 475,
    });
    const units = await oracleRecords(result.content, 'IFCPROJECTEDCRS');
    expect(units[0]).toMatchObject({ Name: 'EPSG:25833' });
  });

  test('without edits, or with edits left out, the file keeps its own georeference', () => {
    const text = sampleText('utm');
    const edit: GeorefEditValues = {
      crsName: 'EPSG:25832',
      eastings: 1,
      northings: 2,
      orthogonalHeight: 3,
      xAxisAbscissa: 1,
      xAxisOrdinate: 0,
      scale: null,
      target: 2,
      asPropertySets: false,
    };
    for (const [georef, applyMutations] of [
      [null, true],
      [{ edit, site: { lat: 1, lon: 2 } }, false],
    ] as const) {
      const out = new TextDecoder().decode(
        new StepExporter({ text, georef }).export({ applyMutations }).content,
      );
      expect(out).toMatch(/^#2= ?IFCMAPCONVERSION\(#100011,#1,458657\.30?,5438232\.25,113\.7,/m);
      expect(out).toMatch(/,\(49,5,43,983700\),\(8,26,1,247300\),/);
    }
  });
});

// A small model without a site or context, and one with both but no georeference.
const BARE = `ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('x'),'2;1');
FILE_NAME('b.ifc','2024-01-01T00:00:00',('a'),('b'),'p','s','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCPROJECT('0aaaaaaaaaaaaaaaaaaaaa',$,'P',$,$,$,$,$,$);
ENDSEC;
END-ISO-10303-21;
`;
const PLAIN = BARE.replace(
  "#1=IFCPROJECT('0aaaaaaaaaaaaaaaaaaaaa',$,'P',$,$,$,$,$,$);",
  [
    "#1=IFCPROJECT('0aaaaaaaaaaaaaaaaaaaaa',$,'P',$,$,$,$,(#3),$);",
    '#2=IFCCARTESIANPOINT((0.,0.,0.));',
    "#3=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,#4,$);",
    '#4=IFCAXIS2PLACEMENT3D(#2,$,$);',
    "#5=IFCSITE('1aaaaaaaaaaaaaaaaaaaaa',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);",
  ].join('\n'),
);

describe('writing into a model', () => {
  const edit: GeorefEditValues = {
    crsName: "Bureau's grid",
    eastings: 1000,
    northings: 2e7,
    orthogonalHeight: -3.25,
    xAxisAbscissa: 0,
    xAxisOrdinate: 1,
    scale: 1e-7,
    target: 0,
    asPropertySets: false,
  };

  test('a model without one gets a conversion, its CRS in metres, and a site reference', () => {
    const { text, result } = exported(PLAIN, { edit, site: { lat: -33.5, lon: 151.25 } });
    expect(result.stats.warnings).toEqual([]);
    expect(text).toContain('#6=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);');
    expect(text).toContain("#7=IFCPROJECTEDCRS('Bureau''s grid',$,$,$,$,$,#6);");
    expect(text).toContain('#8=IFCMAPCONVERSION(#3,#7,1000.,20000000.,-3.25,0.,1.,1.E-7);');
    expect(text).toContain(',.ELEMENT.,(-33,-30,0,0),(151,15,0,0),$,$,$);');
    const info = extractGeoreference(recordsOfText(text));
    expect(info.projectedCRS).toMatchObject({ name: "Bureau's grid", mapUnitScale: 1 });
    expect(info.mapConversion).toMatchObject({ eastings: 1000, northings: 2e7, scale: 1e-7 });
    expect(readSiteRef(recordsOfText(text))).toMatchObject({ lat: -33.5, lon: 151.25, siteId: 5 });
  });

  test.each([
    ['no context for a new conversion', BARE, { edit, site: null }, [GEOREF_NO_CONTEXT_TEXT]],
    [
      'no site for the reference',
      BARE,
      { edit: null, site: { lat: 1, lon: 2 } },
      [SITE_REF_NO_SITE_TEXT],
    ],
    [
      'property sets of an IFC2X3 model',
      PLAIN,
      { edit: { ...edit, asPropertySets: true }, site: null },
      [GEOREF_PSETS_TEXT],
    ],
  ] as const)('%s: the file stays as it was, with a warning', (_l, source, georef, warnings) => {
    const { text, result } = exported(source, georef as GeorefWrite);
    expect(result.stats.warnings).toEqual(warnings);
    expect(text).not.toContain('IFCMAPCONVERSION');
    expect(text).not.toContain('(1,0,0,0)');
  });

  test('an edited georeference is refused for IFC2X3, a site reference alone is not', () => {
    const old = PLAIN.replace("FILE_SCHEMA(('IFC4'))", "FILE_SCHEMA(('IFC2X3'))");
    expect(() => exported(old, { edit, site: null })).toThrow(GEOREF_IFC2X3_TEXT);
    expect(() => exported(PLAIN, { edit, site: null }, 'IFC2X3')).toThrow(GEOREF_IFC2X3_TEXT);
    const { text } = exported(old, { edit: null, site: { lat: 1, lon: 2 } });
    expect(text).toContain(',.ELEMENT.,(1,0,0,0),(2,0,0,0),');
  });

  test.each([
    [49.095551, [49, 5, 43, 983600]],
    [-0.5, [0, -30, 0, 0]],
    [8.433679805555556, [8, 26, 1, 247300]],
    [59.99999999999, [60, 0, 0, 0]],
    [0, [0, 0, 0, 0]],
    [-179.25, [-179, -15, 0, 0]],
  ])('%d° is written as %j', (deg, parts) => {
    expect(compoundAngle(deg)).toEqual(parts);
  });
});

describe('the export route', () => {
  const model: RouteModel = {
    id: 'm',
    name: 'm',
    format: 'step',
    schemaVersion: 'IFC4',
    idOffset: 0,
    sourcePath: '/m.ifc',
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    fileSize: 10,
  } as RouteModel;
  const request = (models: RouteModel[], applyChanges = true) => ({
    models,
    scope: 'merged' as const,
    selectedModelId: 'm',
    target: '' as const,
    visibleOnly: false,
    applyChanges,
    zip: false,
    nativeEdits: true,
    isolationActive: false,
  });

  test('a georeference edit takes the page exporter, which writes it', () => {
    expect(chooseIfcRoute(request([model])).kind).toBe('native-single');
    expect(chooseIfcRoute(request([{ ...model, georefEdited: true }])).kind).toBe('page');
    expect(chooseIfcRoute(request([{ ...model, georefEdited: true }], false)).kind).toBe(
      'native-single',
    );
    const two = chooseIfcRoute(
      request([model, { ...model, id: 'n', name: 'n', georefEdited: true }]),
    );
    expect(two).toMatchObject({ kind: 'page', blocker: 'n: has unapplied edits' });
  });
});
