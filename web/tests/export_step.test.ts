// The page's STEP exporter: edits baked into the records, deltas, what a visibility filter
// leaves out, the refusals, and the clean-up of references to records that are gone. Written
// files are reopened with an independent IFC reader.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { MutationView, type MutationBase } from '../src/data/edit/mutation_view';
import { PropertyValueType } from '../src/data/model_store';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import { registerRecordConverter } from '../src/data/export/convert_api';
import {
  EXCLUSIVE_SELECTION_TEXT,
  GEOREF_IFC2X3_TEXT,
  MAP_GEOMETRY_SYNC_TEXT,
  MAP_UNITS_TEXT,
  StepExporter,
  stepReal,
  typedValue,
  type AttributeNames,
  type StepExportOptions,
} from '../src/data/export/step_exporter';
import { readStepDocument, refsIn, splitArgs } from '../src/data/export/step_records';
import { openWithOracle } from './ifc_oracle';
import { REAL_MODELS, haveRealModels } from './house_fixture';

const HOUSE = `${REAL_MODELS}/IfcOpenHouse_IFC4.ifc`;
const houseText = (): string => readFileSync(HOUSE, 'utf8');

let names: AttributeNames;
beforeAll(async () => {
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  names = (type, schema) => lookup(type, schema);
});

// Two walls share one property set; the first has an opening in it.
const SMALL = `ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
FILE_NAME('small.ifc','2024-01-01T00:00:00',('a'),('b'),'p','s','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);
#2=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',#1,'P',$,$,$,$,$,$);
#3=IFCBUILDINGSTOREY('1YvctVUKr0kugbFTf53O9L',#1,'Level 1',$,$,$,$,$,.ELEMENT.,0.);
#4=IFCRELAGGREGATES('2YvctVUKr0kugbFTf53O9L',#1,$,$,#2,(#3));
#10=IFCWALL('3YvctVUKr0kugbFTf53O9L',#1,'Wall A',$,$,$,$,$,.STANDARD.);
#11=IFCWALL('4YvctVUKr0kugbFTf53O9L',#1,'Wall ''B''','old',$,$,$,$,.STANDARD.);
#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('5YvctVUKr0kugbFTf53O9L',#1,$,$,(#10,#11),#3);
#20=IFCPROPERTYSINGLEVALUE('FireRating',$,IFCLABEL('EI30'),$);
#21=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);
#22=IFCPROPERTYSET('6YvctVUKr0kugbFTf53O9L',#1,'Pset_WallCommon',$,(#20,#21));
#23=IFCRELDEFINESBYPROPERTIES('7YvctVUKr0kugbFTf53O9L',#1,$,$,(#10,#11),#22);
#30=IFCOPENINGELEMENT('8YvctVUKr0kugbFTf53O9L',#1,$,$,$,$,$,$,.OPENING.);
#31=IFCRELVOIDSELEMENT('9YvctVUKr0kugbFTf53O9L',#1,$,$,#10,#30);
ENDSEC;
END-ISO-10303-21;
`;

const FIXED: StepExportOptions = { timeStamp: '2025-01-01T00:00:00' };

// What the overlay reads of the small model: the walls' shared property set.
const SMALL_BASE: MutationBase = {
  properties: (id) =>
    id === 10 || id === 11
      ? [
          {
            name: 'Pset_WallCommon',
            expressId: 22,
            properties: [
              { name: 'FireRating', value: 'EI30', type: PropertyValueType.Label },
              { name: 'IsExternal', value: true, type: PropertyValueType.Boolean },
            ],
          },
        ]
      : [],
  quantities: () => [],
  attribute: (id, name) => (id === 11 && name === 'Description' ? 'old' : null),
};

function run(
  text: string,
  edit: (v: MutationView) => void = () => undefined,
  options: StepExportOptions = {},
  deleted: number[] = [],
) {
  const overlay = new MutationView('m', text.includes('Pset_WallCommon') ? SMALL_BASE : undefined);
  edit(overlay);
  const exporter = new StepExporter({ text, overlay, deleted, attributeNames: names });
  const result = exporter.export({ ...FIXED, ...options });
  const out = new TextDecoder().decode(result.content);
  return { result, out, doc: readStepDocument(out) };
}

function record(doc: ReturnType<typeof readStepDocument>, id: number) {
  return doc.records.find((r) => r.id === id);
}

function description(out: string): string {
  return /FILE_DESCRIPTION\(\((.*)\),'/.exec(out)![1]!;
}

describe('delta and header', () => {
  it('writes only the header and an empty data section for an unedited delta', () => {
    const { out, result } = run(SMALL, () => undefined, { deltaOnly: true });
    const lines = out.trimEnd().split('\n');
    expect(lines.slice(-3)).toEqual(['DATA;', 'ENDSEC;', 'END-ISO-10303-21;']);
    expect(lines[0]).toBe('ISO-10303-21;');
    expect(lines.filter((l) => l.startsWith('#'))).toEqual([]);
    expect(result.stats).toMatchObject({ entityCount: 0, modifiedEntityCount: 0 });
    expect(description(out)).toBe("'ViewDefinition [CoordinationView]'");
  });

  it('counts one property edit as one modification, in the singular', () => {
    const { out, result } = run(SMALL, (v) =>
      v.setProperty(10, 'Pset_WallCommon', 'FireRating', 'EI60', PropertyValueType.Label),
    );
    expect(result.stats.modifiedEntityCount).toBe(1);
    expect(description(out)).toMatch(/,'Re-exported by tessik, 1 modification'$/);
    const two = run(SMALL, (v) => {
      v.setProperty(10, 'Pset_WallCommon', 'FireRating', 'EI60', PropertyValueType.Label);
      v.setAttribute(11, 'Name', 'Wall C');
    });
    expect(description(two.out)).toMatch(/'Re-exported by tessik, 2 modifications'$/);
  });

  it('writes the header fields from the options, the source or the defaults', () => {
    const { out } = run(SMALL, () => undefined, {
      application: 'Quovix 1.2.3',
      organization: 'Norvel',
      author: '',
      filename: 'x.ifc',
    });
    expect(out).toContain(
      "FILE_NAME('x.ifc','2025-01-01T00:00:00',(''),('Norvel'),'Quovix 1.2.3','s','');",
    );
    expect(out).toContain("FILE_SCHEMA(('IFC4'));");
    const bare = run(SMALL.replace(/FILE_DESCRIPTION\(.*\n/, ''), () => undefined, {});
    expect(description(bare.out)).toBe("'Exported from tessik'");
    expect(bare.out).toContain("FILE_NAME('export.ifc'");
  });

  it('writes changed and new records only in a delta', () => {
    const { doc, result } = run(
      SMALL,
      (v) => v.setProperty(10, 'Pset_WallCommon', 'FireRating', 'EI60', PropertyValueType.Label),
      { deltaOnly: true },
    );
    // Wall A gets its own copy of the shared set: a new set, its relationship, the new value,
    // and the old relationship, which now names wall B alone.
    expect(doc.records.map((r) => r.type).sort()).toEqual([
      'IFCPROPERTYSET',
      'IFCPROPERTYSINGLEVALUE',
      'IFCRELDEFINESBYPROPERTIES',
      'IFCRELDEFINESBYPROPERTIES',
    ]);
    expect(result.stats.newEntityCount).toBe(3);
  });
});

describe('edits baked into the records', () => {
  it('splits a shared property set so the other wall keeps the original', () => {
    const { doc } = run(SMALL, (v) =>
      v.setProperty(10, 'Pset_WallCommon', 'FireRating', 'EI60', PropertyValueType.Label),
    );
    expect(record(doc, 23)!.args).toContain('(#11),#22');
    expect(record(doc, 22)!.args).toContain('(#20,#21)');
    const mine = doc.records.find(
      (r) => r.type === 'IFCRELDEFINESBYPROPERTIES' && r.args.includes('(#10)'),
    )!;
    const set = record(doc, Number(splitArgs(mine.args)[5]!.slice(1)))!;
    const members = refsIn(splitArgs(set.args)[4]!).map((id) => record(doc, id)!.args);
    expect(members).toEqual([
      "'FireRating',$,IFCLABEL('EI60'),$",
      "'IsExternal',$,IFCBOOLEAN(.T.),$",
    ]);
  });

  it('changes a set in place when the element is its only user', () => {
    const alone = SMALL.replace('(#10,#11),#22', '(#10),#22');
    const { doc } = run(alone, (v) => {
      v.setProperty(10, 'Pset_WallCommon', 'LoadBearing', true, PropertyValueType.Boolean);
      v.deleteProperty(10, 'Pset_WallCommon', 'IsExternal');
    });
    const members = refsIn(splitArgs(record(doc, 22)!.args)[4]!).map((id) => record(doc, id)!.args);
    expect(members).toEqual([
      "'FireRating',$,IFCLABEL('EI30'),$",
      "'LoadBearing',$,IFCBOOLEAN(.T.),$",
    ]);
    // The property nothing names any more stays harmless; the relationship is unchanged.
    expect(record(doc, 23)!.args).toContain('(#10),#22');
  });

  it('adds a new property set with its own relationship', () => {
    const { doc } = run(SMALL, (v) =>
      v.createPropertySet(11, 'Custom', [
        { name: 'Code', value: 'X-1', type: PropertyValueType.Label },
      ]),
    );
    const set = doc.records.find(
      (r) => r.type === 'IFCPROPERTYSET' && r.args.includes("'Custom'"),
    )!;
    const rel = doc.records.find(
      (r) => r.type === 'IFCRELDEFINESBYPROPERTIES' && r.args.endsWith(`(#11),#${set.id}`),
    );
    expect(rel).toBeDefined();
    expect(set.id).toBeGreaterThan(31);
  });

  it('removes the element from a deleted set and drops a relationship left empty', () => {
    const alone = SMALL.replace('(#10,#11),#22', '(#10),#22');
    const { doc } = run(alone, (v) => v.deletePropertySet(10, 'Pset_WallCommon'));
    expect(record(doc, 23)).toBeUndefined();
    const shared = run(SMALL, (v) => v.deletePropertySet(10, 'Pset_WallCommon'));
    expect(record(shared.doc, 23)!.args).toContain('(#11),#22');
  });

  // [edit, record id, expected argument text]
  it.each<[string, (v: MutationView) => void, number, string]>([
    [
      'a name with a quote',
      (v) => v.setAttribute(10, 'Name', "Wall 'A'"),
      10,
      "'3YvctVUKr0kugbFTf53O9L',#1,'Wall ''A''',$,$,$,$,$,.STANDARD.",
    ],
    [
      'a cleared description',
      (v) => v.setAttribute(11, 'Description', null),
      11,
      "'4YvctVUKr0kugbFTf53O9L',#1,'Wall ''B''',$,$,$,$,$,.STANDARD.",
    ],
    [
      'a predefined type without dots',
      (v) => v.setAttribute(10, 'PredefinedType', 'partitioning'),
      10,
      "'3YvctVUKr0kugbFTf53O9L',#1,'Wall A',$,$,$,$,$,.PARTITIONING.",
    ],
    [
      'a positional slot',
      (v) => v.setPositionalAttribute(3, 9, '3.5'),
      3,
      "'1YvctVUKr0kugbFTf53O9L',#1,'Level 1',$,$,$,$,$,.ELEMENT.,3.5",
    ],
    [
      'a type change with its predefined type',
      (v) => v.setEntityType(11, 'IfcSlab', 'FLOOR'),
      11,
      "'4YvctVUKr0kugbFTf53O9L',#1,'Wall ''B''','old',$,$,$,$,.FLOOR.",
    ],
  ])('writes %s', (_, edit, id, args) => {
    const { doc, result } = run(SMALL, edit);
    expect(record(doc, id)!.args).toBe(args);
    expect(result.stats.modifiedEntityCount).toBe(1);
  });

  it('writes the type of a retyped element', () => {
    const { doc } = run(SMALL, (v) => v.setEntityType(11, 'IfcSlab', 'FLOOR'));
    expect(record(doc, 11)!.type).toBe('IFCSLAB');
  });

  it('writes a new entity of the overlay with its own id and its values', () => {
    const { doc, result } = run(SMALL, (v) => {
      v.setExpressIdWatermark(31);
      v.createEntity('IfcElementAssembly', [
        'AYvctVUKr0kugbFTf53O9L',
        '#1',
        'Group',
        null,
        null,
        null,
        null,
        null,
        '.NOTDEFINED.',
        '.NOTDEFINED.',
      ]);
    });
    const created = doc.records.find((r) => r.type === 'IFCELEMENTASSEMBLY')!;
    expect(created.id).toBeGreaterThan(31);
    expect(created.args).toBe(
      "'AYvctVUKr0kugbFTf53O9L',#1,'Group',$,$,$,$,$,.NOTDEFINED.,.NOTDEFINED.",
    );
    expect(result.stats.newEntityCount).toBe(1);
  });

  it.each<[number, string]>([
    [1, '1.'],
    [-2.5, '-2.5'],
    [1e-7, '1.E-7'],
    [-0, '0.'],
  ])('writes the real %d as %s', (n, text) => {
    expect(stepReal(n)).toBe(text);
  });

  it.each<[unknown, number, string | undefined, string]>([
    ['EI60', PropertyValueType.Label, undefined, "IFCLABEL('EI60')"],
    ['x', PropertyValueType.Text, undefined, "IFCTEXT('x')"],
    [3, PropertyValueType.Integer, undefined, 'IFCINTEGER(3)'],
    [false, PropertyValueType.Boolean, undefined, 'IFCBOOLEAN(.F.)'],
    [2.5, PropertyValueType.Real, 'IfcLengthMeasure', 'IFCLENGTHMEASURE(2.5)'],
    [null, PropertyValueType.Label, undefined, '$'],
  ])('writes the property value %j (type %d, %s) as %s', (value, type, dataType, text) => {
    expect(typedValue(value, type, dataType)).toBe(text);
  });
});

describe.skipIf(!haveRealModels)('what is left out', () => {
  it('leaves out a deleted wall, its opening and what only they used', async () => {
    const text = houseText();
    const before = await openWithOracle(new TextEncoder().encode(text));
    const { out, result } = run(text, () => undefined, {}, [268, 2441]);
    for (const guid of [
      '3hw7qrktPAl8j6w3qKhwKm',
      '2tj6XC4fPEOAaGWGahOG04',
      '0Tif_$wI1FwAwq$OJt24I8',
    ])
      expect(out).not.toContain(guid);
    const after = await openWithOracle(result.content);
    const lost = [...before.meshed].filter((id) => !after.meshed.has(id)).sort((a, b) => a - b);
    expect(lost).toEqual([268, 2441]);
    expect(after.meshed.size).toBe(before.meshed.size - 2);
    // The wall's own placement and body went with it.
    expect(out).not.toMatch(/^#267=/m);
    expect(result.stats.modifiedEntityCount).toBe(2);
  });

  it('leaves hidden products out but keeps the rest of the house whole', async () => {
    const text = houseText();
    const { result, out } = run(text, () => undefined, {
      visibleOnly: true,
      hiddenProductIds: [40],
    });
    const view = await openWithOracle(result.content);
    expect(view.meshed.has(40)).toBe(false);
    expect(view.meshed.has(268)).toBe(true);
    // The hide does not count as an edit.
    expect(out).not.toContain('Re-exported by tessik');
  });

  it('keeps only the isolated products, the containers and the project', async () => {
    const text = houseText();
    const { result } = run(text, () => undefined, {
      visibleOnly: true,
      isolatedEntityIds: [268, 281],
    });
    const view = await openWithOracle(result.content);
    // The site keeps its terrain: containers are never filtered.
    expect([...view.meshed].sort((a, b) => a - b)).toEqual([24, 268, 281]);
    expect(view.ofType('IFCBUILDINGSTOREY')).toEqual([38]);
    expect(view.ofType('IFCPROJECT').length).toBe(1);
  });

  it('writes an unedited house that the independent reader meshes the same', async () => {
    const text = houseText();
    const before = await openWithOracle(new TextEncoder().encode(text));
    const { result } = run(text);
    const after = await openWithOracle(result.content);
    expect([...after.meshed].sort()).toEqual([...before.meshed].sort());
    expect(after.lines).toBe(before.lines);
  });

  it('ignores the edits when they are not to be applied', () => {
    const { doc } = run(
      SMALL,
      (v) => v.setAttribute(10, 'Name', 'Other'),
      { applyMutations: false },
      [11],
    );
    expect(record(doc, 10)!.args).toContain("'Wall A'");
    expect(record(doc, 11)).toBeDefined();
  });
});

describe('refusals and conversion', () => {
  it.each<[string, StepExportOptions, string]>([
    [
      'a subset with visible only',
      { subsetEntityIds: [10], visibleOnly: true },
      EXCLUSIVE_SELECTION_TEXT,
    ],
    [
      'map geometry in the synchronous export',
      { normalizeMapGeometry: true },
      MAP_GEOMETRY_SYNC_TEXT,
    ],
    [
      'georeference edits for IFC2X3',
      {
        schema: 'IFC2X3',
        georefMutations: {},
        convert: (r) => ({ records: [...r.records], warnings: [] }),
      },
      GEOREF_IFC2X3_TEXT,
    ],
    ['map units on a delta', { normalizeMapUnitsToMetres: true, deltaOnly: true }, MAP_UNITS_TEXT],
    [
      'a vertical datum on a conversion',
      { normalizeVerticalDatumToEgm2008: true, schema: 'IFC4X3' },
      MAP_UNITS_TEXT,
    ],
  ])('refuses %s', (_, options, text) => {
    expect(() => run(SMALL, () => undefined, options)).toThrow(text);
  });

  it('fails a conversion while no converter is installed, and uses the one installed', () => {
    expect(() => run(SMALL, () => undefined, { schema: 'IFC2X3' })).toThrow(/^Cannot convert/);
    const remove = registerRecordConverter(({ records, to }) => ({
      records: records.map((r) =>
        r.type === 'IFCWALL' ? { ...r, type: 'IFCWALLSTANDARDCASE' } : r,
      ),
      warnings: [`converted to ${to}`],
    }));
    try {
      const { out, result } = run(SMALL, () => undefined, { schema: 'IFC2X3' });
      expect(out).toContain("FILE_SCHEMA(('IFC2X3'));");
      expect(out).toMatch(/^#10=IFCWALLSTANDARDCASE\(/m);
      expect(result.stats.warnings).toContain('converted to IFC2X3');
    } finally {
      remove();
    }
  });

  it('copies unchanged records as the source spells them and rewrites changed ones', () => {
    const spaced = SMALL.replace('#10=IFCWALL(', '#10= IFCWALL(').replace(
      '#11=IFCWALL(',
      '#11 = IfcWall(',
    );
    const { out } = run(spaced, (v) => v.setAttribute(11, 'Name', 'C'));
    expect(out).toContain("\n#10= IFCWALL('3YvctVUKr0kugbFTf53O9L',");
    expect(out).toContain("\n#11=IFCWALL('4YvctVUKr0kugbFTf53O9L',#1,'C',");
    // A converter that copies a record with a change must not get the source text back.
    const remove = registerRecordConverter(({ records }) => ({
      records: records.map((r) => (r.id === 10 ? { ...r, type: 'IFCWALLSTANDARDCASE' } : r)),
      warnings: [],
    }));
    try {
      const converted = run(spaced, () => undefined, { schema: 'IFC2X3' });
      expect(converted.out).toMatch(/^#10=IFCWALLSTANDARDCASE\('3Yvct/m);
      expect(converted.out).toContain('\n#11 = IfcWall(');
    } finally {
      remove();
    }
  });

  it('keeps the last of two records with one id and says so', () => {
    const twice = SMALL.replace(
      '#11=IFCWALL(',
      "#10=IFCWALL('x',#1,'dup',$,$,$,$,$,.STANDARD.);\n#11=IFCWALL(",
    );
    const { doc, result } = run(twice);
    expect(record(doc, 10)!.args).toContain("'dup'");
    expect(result.stats.warnings[0]).toMatch(/^Entity #10 appears more than once in the source/);
  });
});
