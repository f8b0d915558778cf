// The page's STEP exporter writing real models in another schema through the installed record
// converter; the written files are reopened by the independent reader.
import { existsSync, readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import { recordConverter } from '../src/data/export/convert_api';
import '../src/data/export/record_convert_records';
import { StepExporter, type AttributeNames } from '../src/data/export/step_exporter';
import type { StepSchema } from '../src/data/export/convert_api';
import { readStepDocument } from '../src/data/export/step_records';
import { openWithOracle } from './ifc_oracle';
import { REAL_MODELS } from './house_fixture';

const HOUSE = `${REAL_MODELS}/IfcOpenHouse_IFC4.ifc`;
const ROAD = `${REAL_MODELS}/KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc`;

let names: AttributeNames;
beforeAll(async () => {
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  names = (type, schema) => lookup(type, schema);
});

function exported(text: string, schema: StepSchema): string {
  const exporter = new StepExporter({
    text,
    overlay: new MutationView('m'),
    deleted: [],
    attributeNames: names,
  });
  const result = exporter.export({ schema, timeStamp: '2025-01-01T00:00:00' });
  return new TextDecoder().decode(result.content);
}

function countOf(text: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const r of readStepDocument(text).records) counts.set(r.type, (counts.get(r.type) ?? 0) + 1);
  return counts;
}

describe('the page exporter converts through the installed converter', () => {
  it('has the converter installed by importing its module', () => {
    expect(recordConverter()).not.toBeNull();
  });

  it.skipIf(!existsSync(HOUSE))(
    'writes the house as IFC2X3 that meshes as the source',
    async () => {
      const source = readFileSync(HOUSE, 'utf8');
      const out = exported(source, 'IFC2X3');
      expect(out).toContain("FILE_SCHEMA(('IFC2X3'));");
      const before = await openWithOracle(new TextEncoder().encode(source));
      const after = await openWithOracle(new TextEncoder().encode(out));
      expect(after.meshed.size).toBe(before.meshed.size);
      expect([...after.meshed].sort()).toEqual([...before.meshed].sort());
    },
  );

  it.skipIf(!existsSync(ROAD))('writes the road as IFC4 with the road types renamed', async () => {
    const source = readFileSync(ROAD, 'utf8');
    const from = countOf(source);
    const out = exported(source, 'IFC4');
    const to = countOf(out);
    expect(out).toContain("FILE_SCHEMA(('IFC4'));");
    for (const gone of ['IFCPAVEMENT', 'IFCKERB', 'IFCFACILITYPART', 'IFCROAD'])
      expect(to.get(gone) ?? 0).toBe(0);
    expect(from.get('IFCPAVEMENT')).toBe(39);
    expect(from.get('IFCKERB')).toBe(27);
    expect(from.get('IFCFACILITYPART')).toBe(51);
    expect(to.get('IFCSLAB') ?? 0).toBe((from.get('IFCSLAB') ?? 0) + 39);
    expect(to.get('IFCBUILDINGSTOREY') ?? 0).toBe((from.get('IFCBUILDINGSTOREY') ?? 0) + 51);
    expect(to.get('IFCBUILDING') ?? 0).toBe((from.get('IFCBUILDING') ?? 0) + 1);
    const after = await openWithOracle(new TextEncoder().encode(out));
    expect(after.meshed.size).toBe(66);
  });
});
