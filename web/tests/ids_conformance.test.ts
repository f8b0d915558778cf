// Every shared IDS case: pass- and fail- cases give their verdict (pass when no specification
// fails), invalid- cases raise an audit error, and no pass- or fail- case raises one.

import { readFileSync } from 'node:fs';
import { afterAll, describe, expect, test } from 'vitest';
import { auditIds } from '../src/data/ids/audit';
import { parseIds } from '../src/data/ids/parse';
import { validateIds } from '../src/data/ids/validate';
import { caseModel, haveCases, idsCases } from './ids_cases';

const cases = idsCases();
const outcomes: boolean[] = [];

describe.skipIf(!haveCases)('shared IDS cases', () => {
  afterAll(() => {
    const passed = outcomes.filter(Boolean).length;
    console.log(`ids conformance: ${passed} of ${outcomes.length} cases give the expected outcome`);
  });

  test.each(cases.map((c) => [`${c.group}/${c.verdict}-${c.name}`, c] as const))(
    '%s',
    async (_label, c) => {
      let ok = false;
      try {
        const text = readFileSync(c.idsPath, 'utf8');
        const audit = await auditIds(text);
        const errors = audit.issues.filter((i) => i.severity === 'error');
        if (c.verdict === 'invalid') {
          expect(errors.length, 'an invalid case raises an audit error').toBeGreaterThan(0);
        } else {
          expect(
            errors.map((e) => `${e.code}: ${e.message}`),
            'the audit passes a good case',
          ).toEqual([]);
          const doc = parseIds(text);
          const result = await validateIds(doc, await caseModel(c));
          const failed = result.specificationResults.filter((s) => s.status === 'fail');
          const verdict = failed.length === 0 ? 'pass' : 'fail';
          expect(
            verdict,
            JSON.stringify(
              result.specificationResults.map((s) => [
                s.status,
                s.cardinalityMessage,
                s.entityResults.flatMap((e) => e.requirementResults.map((r) => r.message)),
              ]),
            ),
          ).toBe(c.verdict);
        }
        ok = true;
      } finally {
        outcomes.push(ok);
      }
    },
  );
});
