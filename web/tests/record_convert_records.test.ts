// The converter over the exporters' record shape: order kept, dropped records left out, an
// added record placed before the one that uses it, and the refusals passed on.

import { describe, expect, test } from 'vitest';
import { convertStepRecords } from '../src/data/export/record_convert_records';

describe('convertStepRecords', () => {
  test('records in order, renamed and cut, the withheld ones left out', () => {
    const result = convertStepRecords({
      from: 'IFC4',
      to: 'IFC2X3',
      records: [
        { id: 2, type: 'IFCOWNERHISTORY', args: '#3,#4,$,.ADDED.,$,$,$,0' },
        { id: 20, type: 'IFCMATERIALPROFILESET', args: "'Set',$,(#21),$" },
        { id: 5, type: 'IFCPUMP', args: "'0abc',$,'P-1',$,$,#6,#7,$,.CIRCULATOR." },
      ],
    });
    expect(result.records).toEqual([
      { id: 2, type: 'IFCOWNERHISTORY', args: '#3,#4,$,.ADDED.,$,$,$,0' },
      { id: 5, type: 'IFCFLOWMOVINGDEVICE', args: "'0abc',#2,'P-1',$,$,#6,#7,$" },
    ]);
    expect(result.warnings).toEqual([]);
  });

  test('a record the converter adds comes before the one that uses it', () => {
    const result = convertStepRecords({
      from: 'IFC2X3',
      to: 'IFC4',
      nextId: 50,
      records: [
        { id: 1, type: 'IFCSTRUCTURALLOADLINEARFORCE', args: "'a',1.,$,$,$,$,$" },
        { id: 2, type: 'IFCSTRUCTURALLOADLINEARFORCE', args: "'b',2.,$,$,$,$,$" },
        { id: 5, type: 'IFCPRODUCTDEFINITIONSHAPE', args: '$,$,(#3,#4)' },
        { id: 6, type: 'IFCSHAPEASPECT', args: "(#3,#4),'loc',$,.T.,#5" },
        {
          id: 10,
          type: 'IFCSTRUCTURALLINEARACTIONVARYING',
          args: "'g',#20,$,$,$,#11,#5,#1,.GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#6,(#2)",
        },
      ],
    });
    expect(result.records.slice(4).map((r) => [r.id, r.type])).toEqual([
      [50, 'IFCSTRUCTURALLOADCONFIGURATION'],
      [10, 'IFCSTRUCTURALCURVEACTION'],
    ]);
  });

  test('records whose arguments the source file wrapped over lines convert whole', () => {
    // As exporting tools write long records: broken after a comma, inside a list, before the
    // last argument; a string with a ";" and a line break in it stays one value.
    const records = [
      {
        id: 5,
        type: 'IFCPROJECT',
        args: "'2SugUv4EX5LAhcVpDp2dUH',#4,'Allplan QS',$,$,$,$,(#11,#38\n),#42",
      },
      { id: 11, type: 'IFCGEOMETRICREPRESENTATIONCONTEXT', args: "$,'Model',3,1.E-5,\n#1,$" },
      { id: 12, type: 'IFCPROPERTYSINGLEVALUE', args: "'Note',$,IFCLABEL('a;\n#13=b'),$" },
    ];
    const directions: [string, string][] = [
      ['IFC2X3', 'IFC4'],
      ['IFC4', 'IFC2X3'],
    ];
    for (const [from, to] of directions) {
      const result = convertStepRecords({ from, to, records });
      expect(result.records.map((r) => r.id)).toEqual([5, 11, 12]);
      expect(result.records[0]!.args).toContain('(#11,#38\n),#42');
      expect(result.records[2]).toEqual(records[2]);
    }
  });

  test('a record the target cannot hold fails with "Cannot convert"', () => {
    expect(() =>
      convertStepRecords({
        from: 'IFC4',
        to: 'IFC2X3',
        records: [
          { id: 20, type: 'IFCMATERIALPROFILESET', args: "'Set',$,(#21),$" },
          { id: 23, type: 'IFCMATERIALLIST', args: '(#20)' },
        ],
      }),
    ).toThrow(/^Cannot convert #23=IFCMATERIALLIST/);
  });

  test('without withheld ids a dropped record fails', () => {
    expect(() =>
      convertStepRecords({
        from: 'IFC4',
        to: 'IFC2X3',
        withhold: 'none',
        records: [{ id: 20, type: 'IFCMATERIALPROFILESET', args: "'Set',$,(#21),$" }],
      }),
    ).toThrow(/^Internal error: schema conversion of #20=IFCMATERIALPROFILESET/);
  });
});
