// The shared IDS cases: each folder holds pairs of an .ids and an .ifc named
// "<verdict>-<what it shows>", where the verdict is pass, fail or invalid.

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { idsModelOfStore } from '../src/data/ids/columnar_model';
import type { StepIdsModel } from '../src/data/ids/step_model';

export const SHARED_DIR = resolve(
  process.env.QUOVIX_SHARED_DIR ?? join(__dirname, '../../../shared'),
);
export const IDS_DIR = join(SHARED_DIR, 'standards/ids');
export const CASES_DIR = join(IDS_DIR, 'testcases');
export const haveCases = existsSync(CASES_DIR);

export interface IdsCase {
  group: string;
  name: string;
  verdict: 'pass' | 'fail' | 'invalid';
  idsPath: string;
  ifcPath: string;
}

export function idsCases(): IdsCase[] {
  if (!haveCases) return [];
  const out: IdsCase[] = [];
  for (const group of readdirSync(CASES_DIR).sort()) {
    const dir = join(CASES_DIR, group);
    for (const file of readdirSync(dir).sort()) {
      const m = /^(pass|fail|invalid)-(.*)\.ids$/.exec(file);
      if (!m) continue;
      out.push({
        group,
        name: m[2]!,
        verdict: m[1] as IdsCase['verdict'],
        idsPath: join(dir, file),
        ifcPath: join(dir, file.replace(/\.ids$/, '.ifc')),
      });
    }
  }
  return out;
}

/** The case's model through the page's scan and columnar store. */
export async function caseModel(c: IdsCase): Promise<StepIdsModel> {
  const store = await new IfcParser().parseColumnar(readFileSync(c.ifcPath), {
    disableWorkerScan: true,
  });
  return idsModelOfStore(store);
}
