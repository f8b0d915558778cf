// IDS checking in the page: ten specifications over the 20 MB synthetic building
// (tools/synthetic_building), the longest stretch the page's thread is held, the heap it peaks
// at, the whole shared conformance suite, and the audit of a 1 MB IDS.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'vitest';
import { auditIds } from '../src/data/ids/audit';
import { idsModelOfStore } from '../src/data/ids/columnar_model';
import { parseIds } from '../src/data/ids/parse';
import { validateIds } from '../src/data/ids/validate';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { caseModel, haveCases, idsCases } from '../tests/ids_cases';

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}`);
}

const v = (x: string) => `<simpleValue>${x}</simpleValue>`;
const ent = (n: string, pre = '') =>
  `<entity><name>${v(n)}</name>${pre ? `<predefinedType>${v(pre)}</predefinedType>` : ''}</entity>`;
const prop = (set: string, name: string, value = '', dataType = '') =>
  `<property${dataType ? ` dataType="${dataType}"` : ''}><propertySet>${v(set)}</propertySet><baseName>${v(name)}</baseName>${value ? `<value>${value}</value>` : ''}</property>`;
const attr = (n: string, value = '') =>
  `<attribute><name>${v(n)}</name>${value ? `<value>${value}</value>` : ''}</attribute>`;
const specXml = (i: number, app: string, req: string) =>
  `<specification name="Bench ${i}" ifcVersion="IFC4"><applicability minOccurs="0" maxOccurs="unbounded">${app}</applicability><requirements>${req}</requirements></specification>`;

export const TEN_SPECS = [
  specXml(1, ent('IFCWALL'), attr('Name')),
  specXml(2, ent('IFCWINDOW'), attr('Name')),
  specXml(3, ent('IFCWALL'), prop('Pset_WallCommon', 'IsExternal', v('true'), 'IFCBOOLEAN')),
  specXml(4, ent('IFCWALL'), prop('Pset_WallCommon', 'LoadBearing')),
  specXml(
    5,
    ent('IFCWALL'),
    prop(
      'Pset_WallCommon',
      'Reference',
      '<xs:restriction base="xs:string"><xs:pattern value="W-[0-9]+-[0-9]+"/></xs:restriction>',
    ),
  ),
  specXml(
    6,
    ent('IFCWINDOW'),
    prop(
      'Pset_WindowCommon',
      'ThermalTransmittance',
      '<xs:restriction base="xs:double"><xs:maxInclusive value="2"/></xs:restriction>',
    ),
  ),
  specXml(
    7,
    ent('IFCWALL'),
    `<partOf relation="IFCRELCONTAINEDINSPATIALSTRUCTURE">${ent('IFCBUILDINGSTOREY')}</partOf>`,
  ),
  specXml(8, ent('IFCWALL'), '<material/>'),
  specXml(9, ent('IFCWALL', 'STANDARD'), attr('GlobalId')),
  specXml(
    10,
    ent('IFCOPENINGELEMENT'),
    `<partOf relation="IFCRELVOIDSELEMENT IFCRELFILLSELEMENT">${ent('IFCWALL')}</partOf>`,
  ),
].join('');

// Applicabilities that name no class: every object is a candidate until a property narrows them.
export const PROPERTY_SPECS = [
  specXml(11, prop('Pset_WallCommon', 'IsExternal', v('true')), attr('Name')),
  specXml(12, prop('Pset_WallCommon', 'LoadBearing'), attr('GlobalId')),
  specXml(13, prop('Pset_WindowCommon', 'ThermalTransmittance'), attr('Name')),
].join('');

function idsText(specs: string): string {
  return `<?xml version="1.0"?><ids xmlns="http://standards.buildingsmart.org/IDS" xmlns:xs="http://www.w3.org/2001/XMLSchema"><info><title>Bench</title></info><specifications>${specs}</specifications></ids>`;
}

/** Samples the gaps between timer turns (the longest task) and the heap while `work` runs. */
async function watched<T>(
  work: () => Promise<T>,
): Promise<{ value: T; longestTask: number; peakHeap: number }> {
  let longest = 0;
  let peak = process.memoryUsage().heapUsed;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    peak = Math.max(peak, process.memoryUsage().heapUsed);
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const value = await work();
  running = false;
  tick();
  return { value, longestTask: longest, peakHeap: peak };
}

test('ids benchmarks', { timeout: 600_000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quovix-bench-'));
  try {
    const file = join(dir, 'synthetic.ifc');
    const made = spawnSync(
      'python3',
      ['../tools/synthetic_building/synthetic_building.py', '--target-mb', '20', file],
      { encoding: 'utf8' },
    );
    if (made.status !== 0) throw new Error(made.stderr);
    const bytes = new Uint8Array(readFileSync(file));
    const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
    const doc = parseIds(idsText(TEN_SPECS));
    const heapBefore = process.memoryUsage().heapUsed;
    const t0 = performance.now();
    const {
      value: result,
      longestTask,
      peakHeap,
    } = await watched(async () => validateIds(doc, await idsModelOfStore(store)));
    report('ids_validate_10_specs_20mb', performance.now() - t0);
    report('ids_longest_task', longestTask);
    report('ids_peak_heap_growth_mb', (peakHeap - heapBefore) / 1_048_576, 'MB');
    report('ids_entities_checked', result.summary.totalEntitiesChecked, 'count');
    report('ids_specs_failed', result.summary.failedSpecifications, 'count');

    const propertyDoc = parseIds(idsText(PROPERTY_SPECS));
    const tp = performance.now();
    const byProperty = await validateIds(propertyDoc, await idsModelOfStore(store));
    report('ids_validate_3_property_specs_20mb', performance.now() - tp);
    report('ids_property_specs_checked', byProperty.summary.totalEntitiesChecked, 'count');

    const model = await idsModelOfStore(store);
    const t1 = performance.now();
    model.propertySets(model.idsOfClass('IFCWALL')[0]!);
    report('ids_relation_index_build', performance.now() - t1);

    if (haveCases) {
      const t2 = performance.now();
      let cases = 0;
      for (const c of idsCases()) {
        const text = readFileSync(c.idsPath, 'utf8');
        await auditIds(text);
        if (c.verdict !== 'invalid') await validateIds(parseIds(text), await caseModel(c));
        cases++;
      }
      report('ids_conformance_suite', performance.now() - t2);
      report('ids_conformance_cases', cases, 'count');
    }

    const big: string[] = [];
    let size = 0;
    for (let i = 0; size < 1_048_576; i++) {
      const s = TEN_SPECS.replace(/Bench (\d+)/g, `Bench ${i}-$1`);
      big.push(s);
      size += s.length;
    }
    const bigText = idsText(big.join(''));
    await auditIds(idsText(TEN_SPECS));
    const t3 = performance.now();
    const audit = await auditIds(bigText);
    report('ids_audit_1mb', performance.now() - t3);
    report('ids_audit_1mb_bytes', bigText.length, 'B');
    report('ids_audit_1mb_issues', audit.issues.length, 'count');
    void existsSync;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
