// The page's merged exporter: ids renumbered after earlier models, one project and unit set
// shared unless the units differ, containers merged, duplicate relationships joined. Written
// files are reopened with an independent IFC reader.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import {
  lengthUnitOf,
  MergedExporter,
  NO_MODELS_TEXT,
  PENDING_EDITS_TEXT,
  rescaled,
  type MergedExportOptions,
  type MergedModel,
} from '../src/data/export/merged_exporter';
import { readStepDocument, refsIn, splitArgs } from '../src/data/export/step_records';
import { openWithOracle } from './ifc_oracle';
import { REAL_MODELS, haveRealModels } from './house_fixture';

const sample = (name: string): string =>
  haveRealModels ? readFileSync(`${REAL_MODELS}/${name}`, 'utf8') : '';
const HOUSE = sample('IfcOpenHouse_IFC4.ifc'); // millimetres
const SWEPT = sample('ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc'); // metres

// The house's storey has neither name nor elevation; this one has both.
const NAMED = HOUSE.replace(
  "#38=IFCBUILDINGSTOREY('38aOKO8_DDkBd1FHm_lVXz',#5,$,$,$,#37,$,$,.ELEMENT.,$);",
  "#38=IFCBUILDINGSTOREY('38aOKO8_DDkBd1FHm_lVXz',#5,'Ground',$,$,#37,$,$,.ELEMENT.,0.);",
);

const bytes = (text: string) => new TextEncoder().encode(text);

function merge(models: MergedModel[], options: MergedExportOptions = {}) {
  const result = new MergedExporter(models).export({
    timeStamp: '2025-01-01T00:00:00',
    ...options,
  });
  const text = new TextDecoder().decode(result.content);
  return { result, text, doc: readStepDocument(text) };
}

const house = (name = 'house'): MergedModel => ({ name, source: { text: HOUSE } });
const swept = (): MergedModel => ({ name: 'swept', source: { text: SWEPT } });

function ofType(doc: ReturnType<typeof readStepDocument>, type: string) {
  return doc.records.filter((r) => r.type === type);
}

describe.skipIf(!haveRealModels)('merged export', () => {
  it('refuses no models, and pending edits in the synchronous export', async () => {
    expect(() => new MergedExporter([]).export()).toThrow(NO_MODELS_TEXT);
    const overlay = new MutationView('m');
    overlay.setAttribute(268, 'Name', 'Renamed');
    const edited: MergedModel = { name: 'edited', source: { text: HOUSE, overlay } };
    expect(() => new MergedExporter([edited, swept()]).export()).toThrow(PENDING_EDITS_TEXT);
    const baked = await new MergedExporter([edited, house('b')]).exportAsync({});
    expect(new TextDecoder().decode(baked.content)).toContain("'Renamed'");
  });

  it('reads each length unit from the project', () => {
    expect(lengthUnitOf(readStepDocument(HOUSE).records)).toBeCloseTo(0.001);
    expect(lengthUnitOf(readStepDocument(SWEPT).records)).toBe(1);
  });

  it('writes two projects for millimetres and metres without reconciliation, and says so', async () => {
    const { doc, result } = merge([house(), swept()]);
    expect(ofType(doc, 'IFCPROJECT')).toHaveLength(2);
    expect(result.stats.federatedModelCount).toBe(1);
    expect(result.stats.warnings.some((w) => w.includes('written as a separate IfcProject'))).toBe(
      true,
    );
    const view = await openWithOracle(result.content);
    const one = await openWithOracle(bytes(HOUSE));
    const two = await openWithOracle(bytes(SWEPT));
    expect(view.meshed.size).toBe(one.meshed.size + two.meshed.size);
    expect(view.ofType('IFCPROJECT')).toHaveLength(2);
  });

  it.each<[MergedExportOptions['unitReconciliation'], number, number]>([
    ['assume-shared', 0, 1],
    ['normalize', 1, 1000],
  ])('keeps one project with %s (normalised %d, points scaled %d×)', async (mode, n, scale) => {
    const { doc, result } = merge([house(), swept()], { unitReconciliation: mode! });
    expect(ofType(doc, 'IFCPROJECT')).toHaveLength(1);
    expect(result.stats.federatedModelCount).toBe(0);
    expect(result.stats.normalizedModelCount).toBe(n);
    const houseTop = Math.max(...readStepDocument(HOUSE).records.map((r) => r.id));
    // Storey 1 of the second model sits at 3.2 m.
    const point = doc.records.find((r) => r.id === houseTop + 32)!;
    expect(point.args).toBe(`(0.,0.,${scale === 1 ? '3.2' : '3200.'})`);
    const view = await openWithOracle(result.content);
    const one = await openWithOracle(bytes(HOUSE));
    const two = await openWithOracle(bytes(SWEPT));
    expect(view.meshed.size).toBe(one.meshed.size + two.meshed.size);
  });

  it('renumbers later models after the earlier ones and shares the first units', () => {
    const { doc } = merge([house('a'), house('b')]);
    const top = Math.max(...readStepDocument(HOUSE).records.map((r) => r.id));
    const walls = ofType(doc, 'IFCWALLSTANDARDCASE').map((r) => r.id);
    expect(walls).toContain(268);
    expect(walls).toContain(268 + top);
    expect(ofType(doc, 'IFCUNITASSIGNMENT').map((r) => r.id)).toEqual([17]);
    // The second wall's references were moved with it.
    const second = doc.records.find((r) => r.id === 268 + top)!;
    expect(splitArgs(second.args)[5]).toBe(`#${267 + top}`);
  });

  it('merges equal storeys into one and joins their containment', () => {
    const { doc } = merge([
      { name: 'a', source: { text: NAMED } },
      { name: 'b', source: { text: NAMED } },
    ]);
    const top = Math.max(...readStepDocument(HOUSE).records.map((r) => r.id));
    expect(ofType(doc, 'IFCBUILDINGSTOREY').map((r) => r.id)).toEqual([38]);
    expect(ofType(doc, 'IFCSITE')).toHaveLength(1);
    expect(ofType(doc, 'IFCBUILDING')).toHaveLength(1);
    const inStorey = ofType(doc, 'IFCRELCONTAINEDINSPATIALSTRUCTURE').filter((r) =>
      r.args.endsWith(',#38'),
    );
    const held = inStorey.flatMap((r) => refsIn(splitArgs(r.args)[4]!));
    expect(held).toContain(268);
    expect(held).toContain(268 + top);
    for (const r of doc.records) for (const id of refsIn(r.args)) expect(id).not.toBe(38 + top);
  });

  // [storey merge, the second model's storey renamed, storeys written]
  it.each<[MergedExportOptions['mergeStoreys'], boolean, number]>([
    ['by-name', false, 1],
    ['by-name', true, 2],
    ['by-elevation', true, 1],
    ['by-name-then-elevation', true, 1],
  ])('storeys merged %s (renamed: %s) leave %d storey(s)', (mode, renamed, count) => {
    const named = NAMED;
    const other = renamed ? named.replace("#5,'Ground',", "#5,'Level 0',") : named;
    const { doc } = merge(
      [
        { name: 'a', source: { text: named } },
        { name: 'b', source: { text: other } },
      ],
      { mergeStoreys: mode! },
    );
    expect(ofType(doc, 'IFCBUILDINGSTOREY')).toHaveLength(count);
  });

  it('gives the same records for the default storey merge as for an unset one', () => {
    const models = (): MergedModel[] => [
      { name: 'a', source: { text: NAMED } },
      { name: 'b', source: { text: NAMED.replace("#5,'Ground',", "#5,'Level 0',") } },
    ];
    const a = merge(models(), { mergeStoreys: 'by-name-then-elevation' });
    const b = merge(models(), { mergeStoreys: '' });
    expect(ofType(a.doc, 'IFCBUILDINGSTOREY')).toHaveLength(1);
    expect(a.doc.records.map((r) => `${r.id}${r.type}`)).toEqual(
      b.doc.records.map((r) => `${r.id}${r.type}`),
    );
  });

  it('writes the merged header', () => {
    const { text } = merge([house('a'), house('b')], { application: 'Quovix 9' });
    expect(text).toContain("FILE_DESCRIPTION(('Merged export of 2 models from tessik'),'2;1');");
    expect(text).toContain("FILE_NAME('merged.ifc','2025-01-01T00:00:00',(''),(''),'Quovix 9'");
    expect(text).toContain("FILE_SCHEMA(('IFC4'));");
  });

  it('rescales the length slots of a record and leaves the others', () => {
    const cases: [string, string, string][] = [
      ['IFCCARTESIANPOINT', '(1.,-2.5,3.E-3)', '(1000.,-2500.,3.)'],
      ['IFCEXTRUDEDAREASOLID', '#1,#2,#3,2.5', '#1,#2,#3,2500.'],
      ['IFCQUANTITYAREA', "'A',$,$,2.,$", "'A',$,$,2000000.,$"],
      ['IFCDIRECTION', '(1.,0.,0.)', '(1.,0.,0.)'],
    ];
    for (const [type, args, expected] of cases)
      expect(rescaled({ id: 1, type, args }, 1000).args).toBe(expected);
  });
});
