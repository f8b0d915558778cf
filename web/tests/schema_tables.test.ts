import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { decodeTable } from '../src/data/schema/compact';
import {
  IFC4_EXPRESS_ENTITIES,
  allDataTypes,
  dataTypes,
  eagerTableLabels,
  entities,
  entity,
  psetTemplate,
  psetTemplates,
  psetTemplatesFor,
  relationshipTemplates,
  schemaFor,
  spellingOf,
  subtypes,
  supertypes,
  xmlValueTypes,
  type Lookup,
} from '../src/data/schema/schema_tables';

const repo = resolve(__dirname, '..', '..');
const committed = join(repo, 'web', 'src', 'data', 'schema');
const schemas = resolve(repo, '..', 'shared', 'schemas');

function value<T>(r: Lookup<T>): T {
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

describe('compact table decoding', () => {
  test('strings, flags, absent, null, numbers, lists and records', () => {
    const text = JSON.stringify({
      s: ['a', 'b', 'x'],
      k: [[0, 1]],
      v: [0, 2, -1, -2, -3, -4, [-1, 2.5], [0, 0, 1], [1, 2, -3]],
    });
    expect(decodeTable(text)).toEqual([
      'x',
      true,
      false,
      undefined,
      null,
      2.5,
      ['a', 'b'],
      { a: 'x' },
    ]);
  });
});

describe('schema ids', () => {
  test.each([
    ['IFC2X3', 'IFC2X3'],
    ['IFC4', 'IFC4'],
    ['IFC4X3', 'IFC4X3'],
    ['IFC4X3_ADD2', 'IFC4X3'],
  ])('%s reads the %s tables', (id, schema) => {
    expect(schemaFor(id)).toEqual({ ok: true, value: schema });
  });

  test('an unknown id fails every lookup with the unsupported-schema message', async () => {
    const error = { ok: false, error: 'Unsupported IFC schema version: IFC5' };
    expect(await entities('IFC5')).toEqual(error);
    expect(await entity('IFC5', 'IfcWall')).toEqual(error);
    expect(await psetTemplates('IFC5')).toEqual(error);
    expect(await psetTemplate('IFC5', 'Pset_WallCommon')).toEqual(error);
    expect(await psetTemplatesFor('IFC5', 'IfcWall')).toEqual(error);
    expect(await relationshipTemplates('IFC5')).toEqual(error);
    expect(await dataTypes('IFC5')).toEqual(error);
    expect(await xmlValueTypes('IFC5')).toEqual(error);
    expect(schemaFor('ifc4')).toEqual({ ok: false, error: 'Unsupported IFC schema version: ifc4' });
  });

  test('IFC4X3_ADD2 answers from the IFC4X3 tables', async () => {
    expect(value(await entities('IFC4X3_ADD2'))).toBe(value(await entities('IFC4X3')));
    const road = value(await entity('IFC4X3_ADD2', 'IfcRoad'));
    expect(road?.source).toBe('IFC4X3_ADD2');
    expect(value(await entity('IFC4', 'IfcRoad'))).toBeNull();
  });
});

describe('entity tables', () => {
  test.each(['ifcwall', 'IFCWALL', 'IfcWall'])('%s finds IfcWall in IFC4', async (name) => {
    const wall = value(await entity('IFC4', name));
    expect(wall).toMatchObject({ name: 'IfcWall', parent: 'IfcBuildingElement', abstract: false });
    expect(wall?.attributes).toEqual(['PredefinedType']);
    expect(wall?.predefinedTypes).toContain('SOLIDWALL');
  });

  test('the alignment of the IFC4 addenda is in the plain IFC4 table, not in the final view', async () => {
    expect(value(await entity('IFC4', 'IfcAlignment2DHorizontal'))?.parent).toBe(
      'IfcGeometricRepresentationItem',
    );
    expect(IFC4_EXPRESS_ENTITIES.find('IfcAlignment2DHorizontal')).toBeNull();
    expect(IFC4_EXPRESS_ENTITIES.find('IfcWall')?.name).toBe('IfcWall');
  });

  test('the final IFC4 view carries its own point-list attributes and offset-curve parents', () => {
    for (const name of ['IfcCartesianPointList2D', 'IfcCartesianPointList3D']) {
      expect(IFC4_EXPRESS_ENTITIES.find(name)?.attributes).toEqual(['CoordList']);
    }
    for (const name of ['IfcOffsetCurve2D', 'IfcOffsetCurve3D']) {
      expect(IFC4_EXPRESS_ENTITIES.find(name)?.parent).toBe('IfcCurve');
    }
  });

  test('a root entity has no parent and abstract entities are marked', async () => {
    const root = value(await entity('IFC2X3', 'IfcRoot'));
    expect(root).not.toHaveProperty('parent');
    expect(root?.abstract).toBe(true);
    expect(root?.attributes).toEqual(['GlobalId', 'OwnerHistory', 'Name', 'Description']);
  });

  test('supertypes run up to the root; subtypes are the direct children', async () => {
    const chain = value(await supertypes('IFC4', 'ifcwallstandardcase')).map((e) => e.name);
    expect(chain.slice(0, 3)).toEqual(['IfcWall', 'IfcBuildingElement', 'IfcElement']);
    expect(chain.at(-1)).toBe('IfcRoot');
    const below = value(await subtypes('IFC4', 'IfcWall')).map((e) => e.name);
    expect(below).toEqual(['IfcWallElementedCase', 'IfcWallStandardCase']);
    expect(value(await supertypes('IFC4', 'IfcNothing'))).toEqual([]);
    expect(value(await subtypes('IFC4', 'IfcNothing'))).toEqual([]);
  });

  test('the entity and data-type tables are decoded at start under their labels', () => {
    expect(eagerTableLabels()).toEqual(
      expect.arrayContaining([
        'tessik-eager-table:ENTITIES_IFC2X3',
        'tessik-eager-table:ENTITIES_IFC4',
        'tessik-eager-table:ENTITIES_IFC4_EXPRESS',
        'tessik-eager-table:ENTITIES_IFC4X3',
        'tessik-eager-table:IFC_DATA_TYPES',
      ]),
    );
    expect(eagerTableLabels()).not.toContain('tessik-eager-table:TYPE_SPELLINGS');
  });
});

describe('the other tables', () => {
  test('data types name the schemas having them and their XML type', async () => {
    const byName = new Map(allDataTypes().map((t) => [t.name, t]));
    expect(byName.get('IfcLengthMeasure')).toEqual({
      name: 'IfcLengthMeasure',
      versions: ['IFC2X3', 'IFC4', 'IFC4X3'],
      backingType: 'xs:double',
    });
    expect(byName.get('IfcLabel')?.backingType).toBe('xs:string');
    expect(byName.get('IfcBoolean')?.backingType).toBe('xs:boolean');
    expect(byName.get('IfcInteger')?.backingType).toBe('xs:long');
    const ifc2x3 = value(await dataTypes('IFC2X3')).map((t) => t.name);
    expect(ifc2x3).not.toContain('IfcPositiveInteger');
    expect(value(await dataTypes('IFC4')).map((t) => t.name)).toContain('IfcPositiveInteger');
  });

  test('XML value types split simple values from entity-valued ones', async () => {
    const table = value(await xmlValueTypes('IFC4'));
    const name = table.find((r) => r.name === 'Name');
    expect(name?.simpleValueEntities).toContain('IfcRoot');
    expect(name?.xsdTypesByEntity['IfcRoot']).toBe('xs:string');
    const owner = table.find((r) => r.name === 'OwnerHistory');
    expect(owner?.complexEntities).toEqual(['IfcRoot']);
    expect(owner?.simpleValueEntities).toEqual([]);
  });

  test('relationship templates give the upper-case owner and member types', async () => {
    for (const id of ['IFC2X3', 'IFC4', 'IFC4X3_ADD2']) {
      const table = value(await relationshipTemplates(id));
      expect(table.find((r) => r.relation === 'IFCRELAGGREGATES')).toEqual({
        relation: 'IFCRELAGGREGATES',
        owner: 'IFCOBJECTDEFINITION',
        member: 'IFCOBJECTDEFINITION',
      });
    }
    const ifc4 = value(await relationshipTemplates('IFC4'));
    expect(ifc4.find((r) => r.relation === 'IFCRELCONTAINEDINSPATIALSTRUCTURE')).toMatchObject({
      owner: 'IFCSPATIALELEMENT',
      member: 'IFCPRODUCT',
    });
  });

  test('spellings turn upper-case names back into schema names', async () => {
    expect(await spellingOf('IFCBEAM')).toEqual({ ok: true, value: 'IfcBeam' });
    expect(await spellingOf('IFCALIGNMENT2DHORIZONTAL')).toEqual({
      ok: true,
      value: 'IfcAlignment2DHorizontal',
    });
    expect(await spellingOf('IFCNOTHING')).toEqual({ ok: true, value: null });
    expect(await spellingOf('constructor')).toEqual({ ok: true, value: null });
  });

  test('the property-set template table is empty but answers lookups', async () => {
    expect(await psetTemplates('IFC4X3_ADD2')).toEqual({ ok: true, value: [] });
    expect(await psetTemplate('IFC4', 'Pset_WallCommon')).toEqual({ ok: true, value: null });
    expect(await psetTemplatesFor('IFC4', 'IfcWall')).toEqual({ ok: true, value: [] });
  });
});

describe.skipIf(!existsSync(schemas))('generated tables', () => {
  test('regenerating from the schemas gives the committed files', () => {
    const out = mkdtempSync(join(tmpdir(), 'schema-tables-'));
    try {
      const run = spawnSync(
        'python3',
        [
          join(repo, 'tools', 'schema_gen', 'schema_gen.py'),
          '--schemas',
          schemas,
          '--web-out',
          out,
        ],
        { encoding: 'utf8' },
      );
      expect(run.stderr).toBe('');
      expect(run.status).toBe(0);
      const generated = readdirSync(out).sort();
      const mine = readdirSync(committed)
        .filter((f) => f.endsWith('.generated.ts'))
        .sort();
      expect(generated).toEqual(mine);
      for (const f of generated) {
        expect(readFileSync(join(out, f), 'utf8'), f).toBe(
          readFileSync(join(committed, f), 'utf8'),
        );
      }
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
  });
});
