// Matching and validation over a small model: entity names, numeric tolerance, optionality,
// cardinality, pattern refusals, messages and labels.

import { describe, expect, test, vi } from 'vitest';
import { parseIds } from '../src/data/ids/parse';
import { passRate, validateIds, type SpecificationResult } from '../src/data/ids/validate';
import { entity, idsXml, spec, stepModel, WALLS } from './ids_fixture';

async function run(specXml: string, records = WALLS): Promise<SpecificationResult> {
  const result = await validateIds(parseIds(idsXml(specXml)), await stepModel(records));
  return result.specificationResults[0]!;
}

const failedIds = (r: SpecificationResult) =>
  r.entityResults.filter((e) => !e.passed).map((e) => e.expressId);
const passedIds = (r: SpecificationResult) =>
  r.entityResults.filter((e) => e.passed).map((e) => e.expressId);
const messages = (r: SpecificationResult) =>
  r.entityResults.flatMap((e) =>
    e.requirementResults.filter((x) => !x.passed).map((x) => x.message),
  );

const width = (value: string, cardinality = 'required') =>
  `<property cardinality="${cardinality}"><propertySet><simpleValue>Pset_Dims</simpleValue></propertySet><baseName><simpleValue>Width</simpleValue></baseName><value>${value}</value></property>`;

describe('entity names', () => {
  test.each([
    ['IfcWall', []],
    ['IFCWALL', [10, 11]],
    ['IFCSLAB', [12]],
  ])('%s applies to %j', async (name, ids) => {
    const r = await run(spec(entity(name), ''));
    expect(passedIds(r).sort()).toEqual(ids);
  });
});

describe('simple numeric values', () => {
  test('3.0000001 equals "3", 3.01 does not', async () => {
    const r = await run(spec(entity('IFCWALL'), width('<simpleValue>3</simpleValue>')));
    expect(passedIds(r)).toEqual([10]);
    expect(failedIds(r)).toEqual([11]);
  });
});

describe('optionality', () => {
  test('an optional property passes where the set is missing and fails with a wrong value', async () => {
    const r = await run(
      spec(entity('IFCWALL'), width('<simpleValue>3</simpleValue>', 'optional')),
      [...WALLS, "#14=IFCWALL('wall-c',$,'Wall C',$,$,$,$,$,$);"],
    );
    expect(passedIds(r).sort()).toEqual([10, 14]);
    expect(failedIds(r)).toEqual([11]);
  });

  test('a prohibited facet that is found fails with what was found', async () => {
    const r = await run(
      spec(entity('IFCWALL'), width('<simpleValue>3</simpleValue>', 'prohibited')),
    );
    expect(failedIds(r)).toEqual([10]);
    expect(messages(r)).toEqual(['Prohibited: found 3.0000001']);
  });
});

describe('cardinality of a specification', () => {
  test('maxOccurs 0 with two matching elements fails both', async () => {
    const r = await run(
      spec(entity('IFCWALL'), '', 'name="No walls" ifcVersion="IFC4"', 'maxOccurs="0"'),
    );
    expect(r.status).toBe('fail');
    expect(failedIds(r).sort()).toEqual([10, 11]);
    expect(r.passRate).toBe(0);
  });

  test('minOccurs 1 with nothing applicable fails with the count', async () => {
    const r = await run(
      spec(
        entity('IFCBEAM'),
        '',
        'name="Beams" ifcVersion="IFC4"',
        'minOccurs="1" maxOccurs="unbounded"',
      ),
    );
    expect(r.status).toBe('fail');
    expect(r.cardinalityMessage).toBe('Expected at least 1, found 0');
  });

  test('minOccurs 0 with nothing applicable passes; an applicability without minOccurs needs one', async () => {
    expect((await run(spec(entity('IFCBEAM'), ''))).status).toBe('pass');
    const bare = `<specification name="S" ifcVersion="IFC4"><applicability>${entity('IFCBEAM')}</applicability></specification>`;
    const r = await run(bare);
    expect([r.status, r.cardinalityMessage]).toEqual(['fail', 'Expected at least 1, found 0']);
  });
});

describe('patterns', () => {
  const attrPattern = (p: string) =>
    `<attribute><name><simpleValue>Name</simpleValue></name><value><xs:restriction base="xs:string"><xs:pattern value="${p}"/></xs:restriction></value></attribute>`;

  test.each([
    ['(a+)+', 'unsafe regex pattern rejected (catastrophic-backtracking shape): "(a+)+"'],
    [
      'a'.repeat(257),
      `unsafe regex pattern rejected (exceeds 256-character limit): "${'a'.repeat(257)}"`,
    ],
  ])('%s is refused with the guard text and matches nothing', async (pattern, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = await run(spec(entity('IFCWALL'), attrPattern(pattern)));
    expect(passedIds(r)).toEqual([]);
    expect(failedIds(r).sort()).toEqual([10, 11]);
    expect(warn.mock.calls.map((c) => c[0])).toContain(text);
  });

  test('character-class subtraction matches nothing, not everything', async () => {
    const r = await run(spec(entity('IFCWALL'), attrPattern('[A-Z-[B]].*')));
    expect(passedIds(r)).toEqual([]);
  });

  test('a pattern matches the whole value', async () => {
    const partial = await run(spec(entity('IFCWALL'), attrPattern('Wall')));
    expect(passedIds(partial)).toEqual([]);
    const whole = await run(spec(entity('IFCWALL'), attrPattern('Wall [AB]')));
    expect(passedIds(whole).sort()).toEqual([10, 11]);
  });
});

describe('messages', () => {
  test('a missing attribute names the attribute', async () => {
    const r = await run(
      spec(
        entity('IFCDOOR'),
        '<attribute><name><simpleValue>Name</simpleValue></name></attribute>',
      ),
    );
    expect(messages(r)).toEqual(['Attribute Name is missing']);
  });

  test('a property value mismatch quotes the field only when it differs from the expected text', async () => {
    const r = await run(spec(entity('IFCWALL'), width('<simpleValue>3</simpleValue>')));
    expect(messages(r)).toEqual([
      'Property "Pset_Dims.Width" value "3.01" does not match expected 3',
    ]);
  });

  test('labels follow optionality', async () => {
    const doc = parseIds(
      idsXml(
        spec(
          entity('IFCWALL'),
          `<entity cardinality="prohibited"><name><simpleValue>IFCWALL</simpleValue></name></entity><material cardinality="optional"><value><simpleValue>Concrete</simpleValue></value></material>`,
        ),
      ),
    );
    const r = (await validateIds(doc, await stepModel(WALLS))).specificationResults[0]!;
    const labels = r.entityResults[0]!.requirementResults.map((x) => x.label);
    expect(labels).toEqual(['Must NOT be IFCWALL', 'Should have material Concrete']);
  });
});

describe('preview features', () => {
  test('a nested partOf facet without opt-in is refused', async () => {
    const doc = parseIds(
      idsXml(
        spec(
          entity('IFCWALL'),
          `<partOf relation="IFCRELAGGREGATES">${entity('IFCBUILDING')}<attribute><name><simpleValue>Name</simpleValue></name></attribute></partOf>`,
        ),
      ),
    );
    const model = await stepModel(WALLS);
    await expect(validateIds(doc, model, { caller: 'IDS run' })).rejects.toThrow(
      /^IDS run: the document uses IDS 1\.1 preview features \(facets nested in partOf at .*\); pass preview: \{ ids11: true \} to opt in\. IDS 1\.1 is not released\.$/,
    );
    await expect(
      validateIds(parseIds(idsXml(spec(entity('IFCWALL'), '')), { ids11: true }), model, {
        preview: { ids11: true },
      }),
    ).resolves.toBeTruthy();
  });
});

describe('runs', () => {
  test('an aborted run stops at its next turn', async () => {
    const controller = new AbortController();
    const model = await stepModel(WALLS);
    const doc = parseIds(idsXml(spec(entity('IFCWALL'), '') + spec(entity('IFCSLAB'), '')));
    let progress = 0;
    const run = validateIds(doc, model, {
      yieldEveryMs: 0,
      signal: controller.signal,
      onProgress: () => {
        progress++;
        controller.abort();
      },
    });
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(progress).toBe(1);
  });

  test.each([
    [0, 0, false, 100],
    [10, 0, false, 0],
    [10, 10, false, 100],
    [10, 10, true, 99],
    [1000, 1, false, 1],
    [1000, 999, false, 99],
    [3, 2, false, 66],
  ])(
    'pass rate of %i applicable, %i passed (failed spec %s) is %i',
    (applicable, passed, failed, rate) => {
      expect(passRate(applicable, passed, failed)).toBe(rate);
    },
  );
});

describe('IFC2X3 elements through their type objects', () => {
  // Flow terminals typed as an air and a sanitary terminal (occurrence classes IFC2X3 lacks), an
  // untyped one, and a wall typed by a wall type (a class both schemas have).
  const TERMINALS = [
    "#1=IFCPROJECT('0001',$,'P',$,$,$,$,$,$);",
    "#30=IFCFLOWTERMINAL('ft-a',$,'Supply',$,$,$,$,$);",
    "#31=IFCAIRTERMINALTYPE('tt-a',$,'Diffuser',$,$,$,$,$,$,.DIFFUSER.);",
    "#32=IFCFLOWTERMINAL('ft-b',$,'Basin',$,$,$,$,$);",
    "#33=IFCSANITARYTERMINALTYPE('tt-b',$,'Basin type',$,$,$,$,$,$,.WASHHANDBASIN.);",
    "#34=IFCFLOWTERMINAL('ft-c',$,'Untyped',$,$,$,$,$);",
    "#35=IFCWALL('wall-a',$,'Wall',$,$,$,$,$);",
    "#36=IFCWALLTYPE('wt-a',$,'Wall type',$,$,$,$,$,$,.STANDARD.);",
    "#40=IFCRELDEFINESBYTYPE('r1',$,$,$,(#30),#31);",
    "#41=IFCRELDEFINESBYTYPE('r2',$,$,$,(#32),#33);",
    "#42=IFCRELDEFINESBYTYPE('r3',$,$,$,(#35),#36);",
  ];
  const v2x3 = 'name="S" ifcVersion="IFC2X3"';

  test.each([
    ['IFCAIRTERMINAL', [30]],
    ['IFCSANITARYTERMINAL', [32]],
    ['IFCFLOWTERMINAL', [30, 32, 34]],
    ['IFCWALL', [35]],
    ['IfcAirTerminal', []],
  ])('%s applies to %j', async (name, ids) => {
    const result = await validateIds(
      parseIds(idsXml(spec(entity(name), '', v2x3))),
      await stepModel(TERMINALS, 'IFC2X3'),
    );
    expect(passedIds(result.specificationResults[0]!)).toEqual(ids);
  });

  test('an entity requirement is met through the type object too', async () => {
    const result = await validateIds(
      parseIds(idsXml(spec(entity('IFCFLOWTERMINAL'), entity('IFCAIRTERMINAL'), v2x3))),
      await stepModel(TERMINALS, 'IFC2X3'),
    );
    const r = result.specificationResults[0]!;
    expect([passedIds(r), failedIds(r).sort()]).toEqual([[30], [32, 34]]);
  });

  test('an IFC4 model matches by its own class only', async () => {
    const result = await validateIds(
      parseIds(idsXml(spec(entity('IFCAIRTERMINAL'), '', 'name="S" ifcVersion="IFC4"'))),
      await stepModel(TERMINALS, 'IFC4'),
    );
    expect(result.specificationResults[0]!.applicableCount).toBe(0);
  });
});

describe('property applicability', () => {
  const widthIs = (x: string) =>
    `<property><propertySet><simpleValue>Pset_Dims</simpleValue></propertySet><baseName><simpleValue>Width</simpleValue></baseName><value><simpleValue>${x}</simpleValue></value></property>`;
  const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';

  test.each([
    ['a value only one wall holds', widthIs('3'), [10]],
    ['a value no element holds', widthIs('7'), []],
    ['any value', width('').replace('<value></value>', ''), [10, 11]],
  ])('%s applies to exactly its holders', async (_what, applicability, ids) => {
    expect(passedIds(await run(spec(applicability, named)))).toEqual(ids);
  });

  test('the index of holders is built once per run and reused by later specifications', async () => {
    const model = await stepModel(WALLS);
    const asked = new Map<number, number>();
    const propertySets = model.propertySets.bind(model);
    model.propertySets = (id: number) => {
      asked.set(id, (asked.get(id) ?? 0) + 1);
      return propertySets(id);
    };
    const doc = parseIds(
      idsXml(
        spec(widthIs('3'), named, 'name="A" ifcVersion="IFC4"') +
          spec(widthIs('3.01'), named, 'name="B" ifcVersion="IFC4"'),
      ),
    );
    const result = await validateIds(doc, model);
    expect(result.specificationResults.map((r) => passedIds(r))).toEqual([[10], [11]]);
    // The slab and the door hold no Width: only the one walk over all objects asks for them.
    expect([asked.get(12), asked.get(13)]).toEqual([1, 1]);
  });
});
