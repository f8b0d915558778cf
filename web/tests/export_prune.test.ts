// The clean-up of STEP output: references to records that are gone, openings that void
// nothing, elements without a container, empty containers, and the check for content.
import { describe, expect, it } from 'vitest';
import {
  cleanStepText,
  holdsBuildingElement,
  orphanElements,
  pruneRecords,
  removeEmptyContainers,
} from '../src/data/export/step_prune';
import { newGlobalId, readStepDocument, type StepRecord } from '../src/data/export/step_records';

function records(lines: string): StepRecord[] {
  return readStepDocument(
    `ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n${lines}\nENDSEC;\nEND-ISO-10303-21;\n`,
  ).records;
}

function lines(rs: readonly StepRecord[]): string[] {
  return rs.map((r) => `#${r.id}=${r.type}(${r.args});`);
}

const OWNER = '#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);';
const STOREY = "#3=IFCBUILDINGSTOREY('s',#1,'L1',$,$,$,$,$,.ELEMENT.,0.);";

describe('pruning references to missing records', () => {
  // [case, input lines, the lines expected after pruning]
  it.each<[string, string, string[]]>([
    [
      'a wall whose placement record is missing keeps its place as "$"',
      `${OWNER}\n${STOREY}\n#10=IFCWALL('w',#1,'W',$,$,#99,$,$,.STANDARD.);\n#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10),#3);`,
      [
        OWNER,
        STOREY,
        "#10=IFCWALL('w',#1,'W',$,$,$,$,$,.STANDARD.);",
        "#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10),#3);",
      ],
    ],
    [
      'a list loses the missing member and keeps the rest',
      `${OWNER}\n${STOREY}\n#10=IFCWALL('w',#1,$,$,$,$,$,$,$);\n#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10,#11),#3);`,
      [
        OWNER,
        STOREY,
        "#10=IFCWALL('w',#1,$,$,$,$,$,$,$);",
        "#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10),#3);",
      ],
    ],
    [
      'a relationship whose list empties goes',
      `${OWNER}\n${STOREY}\n#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#11),#3);`,
      [OWNER, STOREY],
    ],
    [
      'a record that names a missing one directly goes, and so does what named it',
      `#5=IFCSHAPEREPRESENTATION(#98,'Body','Brep',(#6));\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n#7=IFCPRODUCTDEFINITIONSHAPE($,$,(#5));\n#8=IFCPRODUCTDEFINITIONSHAPE($,$,(#5,#9));\n#9=IFCSHAPEREPRESENTATION($,'Axis','Curve',(#6));`,
      [
        '#6=IFCCARTESIANPOINT((0.,0.,0.));',
        '#8=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));',
        "#9=IFCSHAPEREPRESENTATION($,'Axis','Curve',(#6));",
      ],
    ],
    [
      'an opening that nothing voids goes; a voided one stays',
      `${OWNER}\n${STOREY}\n#10=IFCWALL('w',#1,$,$,$,$,$,$,$);\n#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10),#3);\n#20=IFCOPENINGELEMENT('o',#1,$,$,$,$,$,$,.OPENING.);\n#21=IFCOPENINGELEMENT('p',#1,$,$,$,$,$,$,.OPENING.);\n#22=IFCRELVOIDSELEMENT('v',#1,$,$,#10,#21);\n#23=IFCRELVOIDSELEMENT('x',#1,$,$,#97,#20);`,
      [
        OWNER,
        STOREY,
        "#10=IFCWALL('w',#1,$,$,$,$,$,$,$);",
        "#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#10),#3);",
        "#21=IFCOPENINGELEMENT('p',#1,$,$,$,$,$,$,.OPENING.);",
        "#22=IFCRELVOIDSELEMENT('v',#1,$,$,#10,#21);",
      ],
    ],
    [
      'a reference written inside a string is text, not a reference',
      `#5=IFCLABELLEDTHING('see #77 and ''#78''',#6);\n#6=IFCCARTESIANPOINT((0.,0.));`,
      ["#5=IFCLABELLEDTHING('see #77 and ''#78''',#6);", '#6=IFCCARTESIANPOINT((0.,0.));'],
    ],
  ])('%s', (_, input, expected) => {
    expect(lines(pruneRecords(records(input)).records)).toEqual(expected);
  });

  it('reparents elements no container holds into the first storey, with one new relationship', () => {
    const input = records(
      [
        OWNER,
        "#2=IFCBUILDING('b',#1,$,$,$,$,$,$,.ELEMENT.,$,$,$);",
        STOREY,
        "#10=IFCWALL('w',#1,$,$,$,$,$,$,$);",
        "#11=IFCDOOR('d',#1,$,$,$,$,$,$,$,$,$,$,$);",
        "#12=IFCBEAM('e',#1,$,$,$,$,$,$,$);",
        "#13=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',#1,$,$,(#12),#3);",
        "#14=IFCELEMENTASSEMBLY('a',#1,$,$,$,$,$,$,$,$);",
        "#15=IFCMEMBER('m',#1,$,$,$,$,$,$,$);",
        "#16=IFCRELAGGREGATES('g',#1,$,$,#14,(#15));",
      ].join('\n'),
    );
    expect(orphanElements(input)).toEqual([10, 11, 14]);
    const out = pruneRecords(input, () => 'NEWGUID');
    expect(lines(out.records).at(-1)).toBe(
      "#17=IFCRELCONTAINEDINSPATIALSTRUCTURE('NEWGUID',#1,$,$,(#10,#11,#14),#3);",
    );
    expect(out.counts.reparented).toBe(3);
  });

  it('leaves orphans alone when there is no owner history or no container', () => {
    for (const input of [
      `#3=IFCBUILDINGSTOREY('s',$,'L1',$,$,$,$,$,.ELEMENT.,0.);\n#10=IFCWALL('w',$,$,$,$,$,$,$,$);`,
      `${OWNER}\n#10=IFCWALL('w',#1,$,$,$,$,$,$,$);`,
    ]) {
      const out = pruneRecords(records(input));
      expect(out.changed).toBe(false);
      expect(out.counts.reparented).toBe(0);
    }
  });

  it('returns the text as it was when nothing needed doing, and logs the counts otherwise', () => {
    const text = `ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1= IFCCARTESIANPOINT((0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n`;
    const log: string[] = [];
    expect(cleanStepText(text, { log: (l) => log.push(l) })).toBe(text);
    expect(log).toEqual([]);
    const dangling = text.replace(
      '#1= IFCCARTESIANPOINT((0.,0.));',
      '#1=IFCPOLYLINE((#2,#3));\n#2=IFCCARTESIANPOINT((0.,0.));',
    );
    const out = cleanStepText(dangling, { log: (l) => log.push(l) });
    expect(out).toContain('#1=IFCPOLYLINE((#2));');
    expect(out.endsWith('ENDSEC;\nEND-ISO-10303-21;\n')).toBe(true);
    expect(log).toEqual([
      '[export] pruned 0 entities, 1 references, 0 openings; reparented 0 elements',
    ]);
  });

  it('makes GlobalIds of 22 characters of the IFC alphabet', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newGlobalId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-3][0-9A-Za-z_$]{21}$/);
    expect(newGlobalId(() => new Uint8Array(16))).toBe('0'.repeat(22));
    expect(newGlobalId(() => new Uint8Array(16).fill(255))).toBe('3' + '$'.repeat(21));
  });
});

describe('empty spatial containers', () => {
  it('drops containers that hold nothing, directly or below, and never the project', () => {
    const input = records(
      [
        "#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);",
        "#2=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);",
        "#3=IFCBUILDING('b1',$,$,$,$,$,$,$,$,$,$,$);",
        "#4=IFCBUILDING('b2',$,$,$,$,$,$,$,$,$,$,$);",
        "#5=IFCBUILDINGSTOREY('l1',$,$,$,$,$,$,$,$,$);",
        "#6=IFCBUILDINGSTOREY('l2',$,$,$,$,$,$,$,$,$);",
        "#7=IFCRELAGGREGATES('a',$,$,$,#1,(#2));",
        "#8=IFCRELAGGREGATES('b',$,$,$,#2,(#3,#4));",
        "#9=IFCRELAGGREGATES('c',$,$,$,#3,(#5));",
        "#10=IFCRELAGGREGATES('d',$,$,$,#4,(#6));",
        "#11=IFCWALL('w',$,$,$,$,$,$,$,$);",
        "#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('e',$,$,$,(#11),#5);",
        "#13=IFCRELCONTAINEDINSPATIALSTRUCTURE('f',$,$,$,(#99),#6);",
      ].join('\n'),
    );
    const out = removeEmptyContainers(input);
    expect(out.dropped).toBe(2);
    expect(out.records.map((r) => r.id)).not.toContain(4);
    expect(out.records.map((r) => r.id)).not.toContain(6);
    for (const kept of [1, 2, 3, 5]) expect(out.records.map((r) => r.id)).toContain(kept);
  });

  it('drops them from a text when asked, and cleans the references to them', () => {
    const text = `ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n#2=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);\n#3=IFCRELAGGREGATES('a',$,$,$,#1,(#2));\nENDSEC;\nEND-ISO-10303-21;\n`;
    const log: string[] = [];
    const out = cleanStepText(text, { removeEmpty: true, log: (l) => log.push(l) });
    expect(readStepDocument(out).records.map((r) => r.type)).toEqual(['IFCPROJECT']);
    expect(log[0]).toBe('[export] removed 1 empty spatial container(s)');
    expect(cleanStepText(text)).toBe(text);
  });
});

describe('the check for building elements', () => {
  it.each<[string, boolean]>([
    ["#1=IFCWALL('w',$,$,$,$,$,$,$,$);", true],
    ["#12= IfcDoor('d',$);", true],
    ["#1=IFCWALLTYPE('t',$);", false],
    ["#1=IFCSPACE('s',$);", false],
    ["/* #1=IFCWALL('w'); */", false],
    ["#1=IFCPROPERTYSINGLEVALUE('IFCWALL(',$,$,$);", false],
  ])('%s holds a building element: %s', (line, expected) => {
    expect(holdsBuildingElement(`DATA;\n${line}\nENDSEC;`)).toBe(expected);
  });
});
