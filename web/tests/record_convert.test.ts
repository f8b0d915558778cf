// The record converter between IFC schemas, record by record: renames, argument lists fitted
// by attribute name, enumeration members the target lacks, withheld entities, required slots
// and the structural rewrites, each with the tally the export turns into its warnings.

import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
  ConversionContext,
  RecordConversionError,
  convertRecord,
  convertRecords,
  type ConversionOptions,
} from '../src/data/export/record_convert';
import { splitArguments, splitRecords } from '../src/data/export/record_convert_text';
import {
  ENTITIES_IFC2X3,
  ENTITIES_IFC4,
  IFC2X3_REQUIRED_SLOTS,
  IFC2X3_REQUIRED_SLOT_ENTITY_COUNT,
  IFC4_REQUIRED_SLOTS,
  IFC4_REQUIRED_SLOT_ENTITY_COUNT,
} from '../src/data/export/record_convert_tables.generated';

// A fixed random source so new GlobalIds are reproducible.
function seeded(seed = 7): () => number {
  let s = seed;
  return () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s / 4294967296;
  };
}

const ctxOf = (
  options: Partial<ConversionOptions> & Pick<ConversionOptions, 'source' | 'target'>,
) => new ConversionContext({ random: seeded(), ...options });

const args = (line: string): string[] => splitArguments(/\(([\s\S]*)\);$/.exec(line)![1]!)!;

const repo = resolve(__dirname, '..', '..');
const schemas = resolve(process.env.QUOVIX_SCHEMAS ?? join(repo, '..', 'shared', 'schemas'));

describe.skipIf(!existsSync(schemas))('regenerated tables', () => {
  test('the schemas generate the committed conversion tables', () => {
    const run = spawnSync(
      'python3',
      [
        '-B',
        join(repo, 'tools', 'schema_gen', 'schema_gen.py'),
        '--check',
        '--part',
        'webconvert',
        '--root',
        repo,
        '--schemas',
        schemas,
      ],
      { encoding: 'utf8' },
    );
    expect(run.stderr).toBe('');
    expect(run.status).toBe(0);
  });
});

describe('generated tables', () => {
  test('the required-slot tables hold every instantiable entity of their schema', () => {
    const concrete = (rows: typeof ENTITIES_IFC2X3) =>
      rows.filter((r) => r[2] === 0).map((r) => r[0]);
    expect(IFC2X3_REQUIRED_SLOTS.map((r) => r[0])).toEqual(concrete(ENTITIES_IFC2X3));
    expect(IFC4_REQUIRED_SLOTS.map((r) => r[0])).toEqual(concrete(ENTITIES_IFC4));
    expect(IFC2X3_REQUIRED_SLOT_ENTITY_COUNT).toBe(IFC2X3_REQUIRED_SLOTS.length);
    expect(IFC4_REQUIRED_SLOT_ENTITY_COUNT).toBe(IFC4_REQUIRED_SLOTS.length);
  });

  test('IFC2X3 slots carry the default that claims nothing, IFC4 only positions', () => {
    const boundary = IFC2X3_REQUIRED_SLOTS.find((r) => r[0] === 'IFCRELSPACEBOUNDARY')!;
    expect(boundary[1]).toBe(9);
    // GlobalId and RelatingSpace have no default; the two mandatory enumerations have NOTDEFINED.
    expect(boundary[2]).toEqual([
      [0, 'GlobalId', ''],
      [4, 'RelatingSpace', ''],
      [7, 'PhysicalOrVirtualBoundary', '.NOTDEFINED.'],
      [8, 'InternalOrExternalBoundary', '.NOTDEFINED.'],
    ]);
    const plane = IFC2X3_REQUIRED_SLOTS.find((r) => r[0] === 'IFCPOLYGONALBOUNDEDHALFSPACE')!;
    expect(plane[2].find((s) => s[1] === 'AgreementFlag')).toEqual([1, 'AgreementFlag', '.F.']);
    const wall = IFC4_REQUIRED_SLOTS.find((r) => r[0] === 'IFCWALL')!;
    expect(wall).toEqual(['IFCWALL', 9, [0]]);
  });
});

describe('single records', () => {
  test('equal schemas, other lines and complex instances pass unchanged', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC4_ADD2' });
    const pump = "#5=IFCPUMP('0abc',#2,$,$,$,#6,#7,$,.CIRCULATOR.);";
    expect(convertRecord(pump, ctx)).toBe(pump);
    const down = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    for (const line of ['ENDSEC;', '#9=(IFCA() IFCB());', '/* note */'])
      expect(convertRecord(line, down)).toBe(line);
  });

  test('an argument list that does not balance stops the export', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    for (const line of ["#5=IFCWALL('a,#2,$);", '#5=IFCWALL((#1,#2);', '#5=IFCWALL(#1));'])
      expect(() => convertRecord(line, ctx)).toThrow(
        new RecordConversionError('Schema conversion refused an invalid STEP argument list.'),
      );
  });

  test('IFC4 to IFC2X3: a pump becomes a flow moving device rebuilt by attribute name', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3', ownerHistory: '#2' });
    const out = convertRecord("#5= IFCPUMP('0abc',$,'P-1','d',$,#6,#7,'T1',.CIRCULATOR.);", ctx);
    // PredefinedType has no slot in IFC2X3; the missing OwnerHistory takes the preferred one.
    expect(out).toBe("#5= IFCFLOWMOVINGDEVICE('0abc',#2,'P-1','d',$,#6,#7,'T1');");
  });

  test.each([
    // source, target, record in, record out
    [
      'IFC4X3',
      'IFC4',
      "#1=IFCBRIDGE('g',#2,'B',$,$,#3,$,$,.ELEMENT.,.ARCHED.);",
      "#1=IFCBUILDING('g',#2,'B',$,$,#3,$,$,.ELEMENT.,.ARCHED.);",
    ],
    [
      'IFC4X3',
      'IFC4',
      "#1=IFCPAVEMENT('g',#2,'P',$,$,#3,#4,$,$);",
      "#1=IFCSLAB('g',#2,'P',$,$,#3,#4,$,$);",
    ],
    [
      'IFC4X3',
      'IFC2X3',
      "#1=IFCKERB('g',#2,'K',$,$,#3,#4,$,$);",
      "#1=IFCBUILDINGELEMENTPROXY('g',#2,'K',$,$,#3,#4,$,$);",
    ],
    [
      'IFC2X3',
      'IFC4',
      "#1=IFCELECTRICDISTRIBUTIONPOINT('g',#2,'E',$,$,#3,#4,$,.ALARMPANEL.,$);",
      "#1=IFCELECTRICDISTRIBUTIONBOARD('g',#2,'E',$,$,#3,#4,$,.ALARMPANEL.,$);",
    ],
    [
      'IFC4',
      'IFC4X3',
      "#1=IFCWALL('g',#2,'W',$,$,#3,#4,$,.SOLIDWALL.);",
      "#1=IFCWALL('g',#2,'W',$,$,#3,#4,$,.SOLIDWALL.);",
    ],
  ])('%s to %s renames %s', (source, target, line, expected) => {
    const ctx = ctxOf({ source, target, ownerHistory: '#2' });
    expect(convertRecord(line, ctx)).toBe(expected);
  });

  test('IFC4X3 to IFC4: an alignment becomes a proxy keeping owner history, name, placement and representation', () => {
    const ctx = ctxOf({ source: 'IFC4X3', target: 'IFC4' });
    const out = convertRecord("#1=IFCALIGNMENT('g',#2,'Axis A',$,$,#3,#4,$);", ctx)!;
    const v = args(out);
    expect(out.startsWith('#1=IFCPROXY(')).toBe(true);
    expect(v).toHaveLength(9);
    expect(v[0]).toMatch(/^'[0-3][0-9A-Za-z_$]{21}'$/);
    expect(v.slice(1)).toEqual([
      '#2',
      "'Axis A'",
      '$',
      "'IFCALIGNMENT'",
      '#3',
      '#4',
      '.NOTDEFINED.',
      '$',
    ]);
    // Kept for IFC4X3 targets.
    const same = ctxOf({ source: 'IFC4X3', target: 'IFC5' });
    expect(convertRecord("#1=IFCALIGNMENT('g',#2,'Axis A',$,$,#3,#4,$);", same)).toBe(
      "#1=IFCALIGNMENT('g',#2,'Axis A',$,$,#3,#4,$);",
    );
  });

  test('IFC2X3 to IFC4 pads a record whose attribute list grew', () => {
    const ctx = ctxOf({ source: 'IFC2X3', target: 'IFC4' });
    // IfcMaterial gained Description and Category; IfcCartesianPoint kept its list.
    expect(convertRecord("#3=IFCMATERIAL('Concrete');", ctx)).toBe(
      "#3=IFCMATERIAL('Concrete',$,$);",
    );
    expect(convertRecord('#4=IFCCARTESIANPOINT((0.,0.,0.));', ctx)).toBe(
      '#4=IFCCARTESIANPOINT((0.,0.,0.));',
    );
  });
});

describe('enumeration members the target lacks', () => {
  const wallType = (predefined: string, elementType: string) =>
    `#8=IFCWALLTYPE('g',#2,'WT',$,$,$,$,$,${elementType},${predefined});`;

  test('a wall type member IFC2X3 lacks becomes USERDEFINED with the member as its label, counted', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    expect(convertRecord(wallType('.MOVABLE.', '$'), ctx)).toBe(
      "#8=IFCWALLTYPE('g',#2,'WT',$,$,$,$,$,'MOVABLE',.USERDEFINED.);",
    );
    expect(ctx.enumValuesMapped).toBe(1);
    expect(ctx.warnings()).toEqual([]);
  });

  test('a taken label loses the member name, and the warning says which', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    expect(convertRecord(wallType('.PARAPET.', "'Mine'"), ctx)).toBe(
      "#8=IFCWALLTYPE('g',#2,'WT',$,$,$,$,$,'Mine',.USERDEFINED.);",
    );
    expect(ctx.warnings()).toEqual([
      '1 enum value(s) the target schema does not define were written as .USERDEFINED. but the label slot already held a value, so the member name was not kept: IFCWALLTYPE.PredefinedType .PARAPET. (#5365).',
    ]);
  });

  test('members the target knows stay, without a count', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    const line = wallType('.SHEAR.', '$');
    expect(convertRecord(line, ctx)).toBe(line);
    expect(ctx.enumValuesMapped).toBe(0);
  });

  test('without a label slot the member becomes NOTDEFINED, and is tallied', () => {
    const ctx = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    // IFC2X3's sequence enumeration has no USERDEFINED member and the type no label for it;
    // the IFC4 label slot is cut, and the mandatory IFC2X3 time lag stays unset, counted.
    const out = convertRecord("#9=IFCRELSEQUENCE('g',#2,$,$,#10,#11,$,.USERDEFINED.,'x');", ctx)!;
    expect(out).toBe("#9=IFCRELSEQUENCE('g',#2,$,$,#10,#11,$,.NOTDEFINED.);");
    expect(ctx.warnings()).toEqual([
      '1 slot(s) keep $ where IFC2X3 requires a value and the schema offers no default that claims nothing (measures, labels, references, and enums with no NOTDEFINED member); the file is not valid IFC2X3 (#4714).',
      '1 enum value(s) the target schema does not define were written as .NOTDEFINED.: IFCRELSEQUENCE.SequenceType .USERDEFINED. (#5365).',
    ]);
  });
});

describe('withheld entities towards IFC2X3', () => {
  const lines = [
    '#2=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,0);',
    "#20=IFCMATERIALPROFILESET('Set',$,(#21),$);",
    "#21=IFCMATERIALPROFILE('P',$,#30,#31,$,$);",
    "#22=IFCRELASSOCIATESMATERIAL('g',#2,$,$,(#40),#20);",
  ];

  test('the profile set and its profile are dropped, the association becomes a named proxy', () => {
    const result = convertRecords(lines, { source: 'IFC4', target: 'IFC2X3', random: seeded() });
    expect(result.dropped).toEqual([20, 21]);
    const proxy = result.lines.find((l) => l.startsWith('#22='))!;
    expect(proxy).toMatch(
      /^#22=IFCPROXY\('[0-3][0-9A-Za-z_$]{21}',#2,'IFCRELASSOCIATESMATERIAL',\$,\$,\$,\$,\.NOTDEFINED\.,\$\);$/,
    );
  });

  test('a record outside IfcRoot that names a withheld profile set fails with the reason', () => {
    const bad = '#23=IFCMATERIALLIST((#20));';
    expect(() => convertRecords([...lines, bad], { source: 'IFC4', target: 'IFC2X3' })).toThrow(
      /^Cannot convert #23=IFCMATERIALLIST\(\(#20\)\); to IFC2X3: IFCMATERIALLIST has no representation in IFC2X3 and is not an IfcRoot subtype, so it can be neither dropped .* Remove or pre-convert this entity before targeting IFC2X3\.$/,
    );
  });

  test('without withheld ids a dropped record is an internal error', () => {
    expect(() =>
      convertRecords(lines, { source: 'IFC4', target: 'IFC2X3', withhold: 'none' }),
    ).toThrow(
      'Internal error: schema conversion of #20=IFCMATERIALPROFILESET returned null with no withheldRefIds supplied.',
    );
  });

  test('new GlobalIds without a random source are the same for the same record', () => {
    const a = convertRecords(lines, { source: 'IFC4', target: 'IFC2X3' }).lines;
    const b = convertRecords(lines, { source: 'IFC4', target: 'IFC2X3' }).lines;
    expect(a).toEqual(b);
    expect(a.find((l) => l.startsWith('#22='))).toMatch(/^#22=IFCPROXY\('[0-3]/);
  });
});

describe('required slots', () => {
  test('IFC2X3 fills owner history and neutral defaults, counts what it cannot fill', () => {
    const result = convertRecords(
      [
        '#2=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,0);',
        "#7=IFCRELSPACEBOUNDARY('g',$,$,$,#8,#9,$,$,$);",
        '#10=IFCRELSPACEBOUNDARY($,#2,$,$,$,$,$,.PHYSICAL.,.INTERNAL.);',
      ],
      { source: 'IFC4', target: 'IFC2X3' },
    );
    expect(result.lines[1]).toBe(
      "#7=IFCRELSPACEBOUNDARY('g',#2,$,$,#8,#9,$,.NOTDEFINED.,.NOTDEFINED.);",
    );
    // GlobalId and RelatingSpace have no default.
    expect(result.context.ifc2x3UnfilledSlots).toBe(2);
    expect(result.warnings).toEqual([
      '2 slot(s) keep $ where IFC2X3 requires a value and the schema offers no default that claims nothing (measures, labels, references, and enums with no NOTDEFINED member); the file is not valid IFC2X3 (#4714).',
    ]);
  });

  test('without an owner history to point at, IfcRoot records are counted', () => {
    const result = convertRecords(
      ["#7=IFCRELSPACEBOUNDARY('g',$,$,$,#8,#9,$,.PHYSICAL.,.INTERNAL.);"],
      {
        source: 'IFC4',
        target: 'IFC2X3',
      },
    );
    expect(result.context.ownerHistoryUnfilled).toBe(1);
    expect(result.warnings[0]).toBe(
      '1 record(s) keep $ in OwnerHistory, which IFC2X3 requires, because the export writes no IfcOwnerHistory to point them at; the file is not valid IFC2X3 (#4686).',
    );
  });

  test('IFC4 from IFC4X3 counts mandatory slots left unset, and fills none', () => {
    const result = convertRecords(
      ["#1=IFCWALL($,#2,'W',$,$,#3,#4,$,$);", '#5=IFCPROPERTYSINGLEVALUE($,$,$,$);'],
      {
        source: 'IFC4X3',
        target: 'IFC4',
      },
    );
    expect(result.lines).toEqual([
      "#1=IFCWALL($,#2,'W',$,$,#3,#4,$,$);",
      '#5=IFCPROPERTYSINGLEVALUE($,$,$,$);',
    ]);
    expect(result.context.ifc4UnsetSlots).toBe(2);
  });

  test('IFC4 from IFC2X3 counts only structural records', () => {
    const result = convertRecords(["#1=IFCWALL($,#2,'W',$,$,#3,#4,$);"], {
      source: 'IFC2X3',
      target: 'IFC4',
    });
    expect(result.context.ifc4UnsetSlots).toBe(0);
  });
});

describe('structural records', () => {
  test('boundary node stiffness: rigid -1. and IFCBOOLEAN(.T.) convert both ways, measures are typed', () => {
    const up = ctxOf({ source: 'IFC2X3', target: 'IFC4' });
    const line = "#6=IFCBOUNDARYNODECONDITION('Pin',-1.,-1.,-1.,0.,2.5,$);";
    const ifc4 = convertRecord(line, up)!;
    expect(ifc4).toBe(
      "#6=IFCBOUNDARYNODECONDITION('Pin',IFCBOOLEAN(.T.),IFCBOOLEAN(.T.),IFCBOOLEAN(.T.),IFCROTATIONALSTIFFNESSMEASURE(0.),IFCROTATIONALSTIFFNESSMEASURE(2.5),$);",
    );
    const down = ctxOf({ source: 'IFC4', target: 'IFC2X3' });
    expect(convertRecord(ifc4, down)).toBe(
      "#6=IFCBOUNDARYNODECONDITION('Pin',-1.,-1.,-1.,0.,2.5,$);",
    );
    // A value of another measure type abandons the step.
    const odd = "#6=IFCBOUNDARYNODECONDITION('Pin',IFCLENGTHMEASURE(1.),$,$,$,$,$);";
    expect(convertRecord(odd, down)).toBe(odd);
  });

  test('IFC2X3 connects-structural-element becomes an assignment to the product, noted', () => {
    const result = convertRecords(["#9=IFCRELCONNECTSSTRUCTURALELEMENT('g',#2,$,$,#10,#11);"], {
      source: 'IFC2X3',
      target: 'IFC4',
    });
    expect(result.lines).toEqual(["#9=IFCRELASSIGNSTOPRODUCT('g',#2,$,$,(#11),$,#10);"]);
    expect(result.warnings).toEqual([
      '1 structural conversion record(s): IfcRelConnectsStructuralElement is mapped to IfcRelAssignsToProduct; the relationship kind is not kept in the target file (#9668).',
    ]);
  });

  test('IFC4 one-member assignment from a member to an element becomes the IFC2X3 link', () => {
    const result = convertRecords(
      [
        "#10=IFCBEAM('b',#2,$,$,$,$,$,$,$);",
        "#11=IFCSTRUCTURALCURVEMEMBER('m',#2,$,$,$,$,$,.RIGID_JOINED_MEMBER.,#12);",
        '#12=IFCDIRECTION((0.,0.,1.));',
        "#13=IFCRELASSIGNSTOPRODUCT('r',#2,$,$,(#11),$,#10);",
        "#14=IFCRELASSIGNSTOPRODUCT('s',#2,$,$,(#11,#10),$,#10);",
      ],
      { source: 'IFC4', target: 'IFC2X3', ownerHistory: '#2' },
    );
    expect(result.lines[3]).toBe("#13=IFCRELCONNECTSSTRUCTURALELEMENT('r',#2,$,$,#10,#11);");
    // Two related objects: stays an assignment.
    expect(result.lines[4]).toBe("#14=IFCRELASSIGNSTOPRODUCT('s',#2,$,$,(#11,#10),$,#10);");
  });

  test.each([
    [
      'one orientation gives the member its axis',
      ['#30', '#30'],
      "#11=IFCSTRUCTURALCURVEMEMBER('m',#2,$,$,$,$,$,.RIGID_JOINED_MEMBER.,#30);",
    ],
    ['two orientations give it none, and the missing axis is tallied', ['#30', '#31'], null],
  ])('IFC2X3 profile properties: %s', (_name, orientations, expected) => {
    const result = convertRecords(
      [
        '#30=IFCDIRECTION((0.,0.,1.));',
        '#31=IFCDIRECTION((0.,1.,0.));',
        "#11=IFCSTRUCTURALCURVEMEMBER('m',#2,$,$,$,$,$,.RIGID_JOINED_MEMBER.);",
        ...orientations.map(
          (o, i) => `#4${i}=IFCRELASSOCIATESPROFILEPROPERTIES('p${i}',#2,$,$,(#11),#50,$,${o});`,
        ),
      ],
      { source: 'IFC2X3', target: 'IFC4' },
    );
    const member = result.lines[2]!;
    if (expected) expect(member).toBe(expected);
    else {
      expect(args(member)).toHaveLength(9);
      expect(args(member)[8]).toBe('$');
      expect(result.warnings).toContain(
        "1 structural conversion record(s): IFCSTRUCTURALCURVEMEMBER.Axis is required by IFC4 but unknown; output does not conform until the model's section orientation is resolved (#9668).",
      );
    }
  });

  test('a direction of zero length is no axis', () => {
    const result = convertRecords(
      [
        '#30=IFCDIRECTION((0.,0.,0.));',
        "#11=IFCSTRUCTURALCURVEMEMBER('m',#2,$,$,$,$,$,.RIGID_JOINED_MEMBER.);",
        "#40=IFCRELASSOCIATESPROFILEPROPERTIES('p',#2,$,$,(#11),#50,$,#30);",
      ],
      { source: 'IFC2X3', target: 'IFC4' },
    );
    expect(args(result.lines[1]!)[8]).toBe('$');
  });
});

describe('DATA sections cut into records', () => {
  test.each([
    ['one per line', "#1=A('x');\n#2=B(#1);\n", ["#1=A('x');", '#2=B(#1);']],
    [
      'a semicolon inside a string',
      "#1=A('a;b','it''s;');#2=B();",
      ["#1=A('a;b','it''s;');", '#2=B();'],
    ],
    ['comments left out, even before a record', '/* #0=X(); */\n#1=A(/*c;*/1);', ['#1=A(1);']],
    ['a record over several lines', '#1=A(\n  1,\n  2);', ['#1=A(\n  1,\n  2);']],
  ])('%s', (_name, data, expected) => {
    expect(splitRecords(data)).toEqual(expected);
  });
});

describe('varying structural actions', () => {
  const loads = [
    "#1=IFCSTRUCTURALLOADLINEARFORCE('a',1.,$,$,$,$,$);",
    "#2=IFCSTRUCTURALLOADLINEARFORCE('b',2.,$,$,$,$,$);",
    '#5=IFCPRODUCTDEFINITIONSHAPE($,$,(#3,#4));',
    "#6=IFCSHAPEASPECT((#3,#4),'loc',$,.T.,#5);",
  ];
  const varying =
    "#10=IFCSTRUCTURALLINEARACTIONVARYING('g',#20,$,$,$,#11,#5,#1,.GLOBAL_COORDS.,.F.,#30,.TRUE_LENGTH.,#6,(#2));";

  test('IFC2X3 to IFC4: the loads move into a new load configuration', () => {
    const result = convertRecords([...loads, varying], {
      source: 'IFC2X3',
      target: 'IFC4',
      nextId: 100,
    });
    expect(result.lines[4]).toBe(
      "#100=IFCSTRUCTURALLOADCONFIGURATION($,(#1,#2),$);\n#10=IFCSTRUCTURALCURVEACTION('g',#20,$,$,$,#11,#5,#100,.GLOBAL_COORDS.,.F.,.TRUE_LENGTH.,.NOTDEFINED.);",
    );
    expect(result.warnings).toEqual([
      '1 structural conversion record(s): IFCSTRUCTURALLINEARACTIONVARYING.CausedBy has no slot in IFC4; its value is omitted (#9668).',
      '1 structural conversion record(s): an IFC2X3 varying action is written as an IFC4 curve or surface action with PredefinedType NOTDEFINED and an IfcStructuralLoadConfiguration holding its loads without Locations; the IfcShapeAspect of its representation keeps the locations (#9668).',
    ]);
    // New ids start above the highest one by default.
    const auto = convertRecords([...loads, varying], { source: 'IFC2X3', target: 'IFC4' });
    expect(auto.lines[4]!.startsWith('#11=IFCSTRUCTURALLOADCONFIGURATION(')).toBe(true);
  });

  test('an action whose aspect does not list one location per load stays, noted', () => {
    const oneLocation = "#6=IFCSHAPEASPECT((#3),'loc',$,.T.,#5);";
    const result = convertRecords([...loads.slice(0, 3), oneLocation, varying], {
      source: 'IFC2X3',
      target: 'IFC4',
    });
    expect(result.lines[4]).toBe(varying);
    expect(result.warnings).toContain(
      '1 structural conversion record(s): IFCSTRUCTURALLINEARACTIONVARYING has no representation in IFC4; record remains unconverted; output does not conform to IFC4 (#9668).',
    );
  });

  const ifc4 = [
    ...loads,
    "#7=IFCSTRUCTURALLOADCONFIGURATION('cfg',(#1,#2),$);",
    "#10=IFCSTRUCTURALCURVEACTION('g',#20,$,$,$,#11,#5,#7,.GLOBAL_COORDS.,.F.,.TRUE_LENGTH.,.LINEAR.);",
  ];

  test('IFC4 to IFC2X3: a configured curve action becomes a varying action, the configuration goes', () => {
    const result = convertRecords(ifc4, { source: 'IFC4', target: 'IFC2X3', ownerHistory: '#20' });
    expect(result.dropped).toEqual([7]);
    expect(result.lines[4]).toBe(
      "#10=IFCSTRUCTURALLINEARACTIONVARYING('g',#20,$,$,$,#11,#5,#1,.GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#6,(#2));",
    );
  });

  test('a configuration another record also names stops the export', () => {
    const shared = "#40=IFCRELASSIGNSTOGROUP('x',#20,$,$,(#7),$,#41);";
    expect(() => convertRecords([...ifc4, shared], { source: 'IFC4', target: 'IFC2X3' })).toThrow(
      'IFCSTRUCTURALLOADCONFIGURATION shared with a non-converted referrer has no representation in IFC2X3',
    );
  });
});
