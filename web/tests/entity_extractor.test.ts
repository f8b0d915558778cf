import { describe, expect, test, vi } from 'vitest';
import {
  DEPTH_WARNING,
  EntityExtractor,
  decodeStepString,
  parseRecordText,
} from '../src/data/entity_extractor';
import type { ByteSource, EntityRef } from '../src/data/model_store';
import { parseStepHeader, schemaOfStepHeader } from '../src/data/step_header';

// A resident source over one text, records found by their "#id=" start.
function sourceOf(text: string): { source: ByteSource; ref(id: number): EntityRef } {
  const bytes = new TextEncoder().encode(text);
  const source: ByteSource = {
    byteLength: bytes.byteLength,
    length: bytes.byteLength,
    isResident: true,
    contentKey: 'test',
    slice: (s, e) => bytes.subarray(s, e),
    decodeUtf8: (s, e) => new TextDecoder().decode(bytes.subarray(s, e)),
  };
  const ref = (id: number): EntityRef => {
    const start = new TextEncoder().encode(text.slice(0, text.indexOf(`#${id}=`))).byteLength;
    const line = text.slice(text.indexOf(`#${id}=`));
    const length = new TextEncoder().encode(line.slice(0, line.indexOf('\n'))).byteLength;
    return { expressId: id, type: 'X', byteOffset: start, byteLength: length, lineNumber: 0 };
  };
  return { source, ref };
}

describe('STEP strings', () => {
  test.each([
    ["It''s", "It's"],
    ['caf\\X\\E9', 'café'],
    ['Quantit\\X2\\00E9\\X0\\s', 'Quantités'],
    ['\\X2\\00E900E8\\X0\\', 'éè'],
    ['\\X4\\0001F600\\X0\\!', '😀!'],
    ['\\S\\a', 'á'],
    ['back\\\\slash', 'back\\slash'],
    ['plain', 'plain'],
  ])('%s reads as %s', (raw, text) => {
    expect(decodeStepString(raw)).toBe(text);
  });
});

describe('record parsing', () => {
  test('reads every kind of value', () => {
    const e = parseRecordText(
      "#12= IFCWALL('g''1',#5,$,((1.,2.),(3.,-4.E-1)),IFCLABEL('x'),IFCLENGTHMEASURE(2.5),.T.,*,());",
    );
    expect(e).toEqual({
      expressId: 12,
      type: 'IFCWALL',
      attributes: [
        "g'1",
        5,
        null,
        [
          [1, 2],
          [3, -0.4],
        ],
        ['IFCLABEL', 'x'],
        ['IFCLENGTHMEASURE', 2.5],
        '.T.',
        '*',
        [],
      ],
      enumAttrIndices: [6],
    });
  });

  test('keeps comments and parentheses inside strings, and drops comments outside', () => {
    const e = parseRecordText("#3=IFCX /* head */ ('a /* b */ (c', /* one, two */ 7, 'd)e',);");
    expect(e?.attributes).toEqual(['a /* b */ (c', 7, 'd)e']);
  });

  test.each([
    ['no id', 'IFCWALL();'],
    ['id zero', '#0=IFCWALL();'],
    ['no equals sign', '#5 IFCWALL();'],
    ['unclosed list', "#5=IFCWALL('a',(1,2);"],
    ['no parameter list', '#5=IFCWALL;'],
    ['empty text', ''],
  ])('a record with %s gives null', (_case, text) => {
    expect(parseRecordText(text)).toBeNull();
  });

  test('truncates lists nested more than 100 deep, once logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const nest = (n: number) => '('.repeat(n) + '1' + ')'.repeat(n);
    const ok = parseRecordText(`#1=IFCX(${nest(100)});`);
    expect(warn).not.toHaveBeenCalled();
    let inner: unknown = ok?.attributes[0];
    for (let i = 0; i < 100; i++) inner = (inner as unknown[])[0];
    expect(inner).toBe(1);

    const deep = parseRecordText(`#1=IFCX(${nest(101)});`);
    expect(warn).toHaveBeenCalledWith(DEPTH_WARNING);
    inner = deep?.attributes[0];
    for (let i = 0; i < 100; i++) inner = (inner as unknown[])[0];
    expect(inner).toEqual([null]);
  });
});

describe('the extractor over a byte source', () => {
  const text = [
    "#1=IFCPROJECT('p',$,'Caf\\X2\\00E9\\X0\\',$,$,$,$,(#2),#3);",
    '#2=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
    '',
  ].join('\n');

  test('parses records and single attributes by reference', () => {
    const { source, ref } = sourceOf(text);
    const x = new EntityExtractor(source);
    expect(x.extractEntity(ref(2))).toMatchObject({
      expressId: 2,
      type: 'IFCSIUNIT',
      enumAttrIndices: [1, 2, 3],
    });
    expect(x.extractAttribute(ref(1), 2)).toBe('Café');
    expect(x.extractAttribute(ref(1), 7)).toEqual([2]);
    expect(x.extractAttribute(ref(1), 20)).toBeNull();
  });

  test('a source that fails is logged with the id and type', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { source, ref } = sourceOf(text);
    const broken = {
      ...source,
      decodeUtf8: () => {
        throw new Error('gone');
      },
    };
    expect(new EntityExtractor(broken).extractEntity({ ...ref(2), type: 'IFCSIUNIT' })).toBeNull();
    expect(warn.mock.calls[0]?.[0]).toBe('Failed to extract entity #2 (IFCSIUNIT):');
  });

  test('a reference past the record gives null', () => {
    const { source, ref } = sourceOf(text);
    const bad = { ...ref(2), byteOffset: ref(2).byteOffset + 3 };
    expect(new EntityExtractor(source).extractEntity(bad)).toBeNull();
  });
});

describe('the STEP header', () => {
  const header = [
    'ISO-10303-21;',
    'HEADER;',
    "FILE_DESCRIPTION(('ViewDefinition [CoordinationView]','Option'),'2;1');",
    "FILE_NAME('Quantit\\X2\\00E9\\X0\\s.ifc','2014-05-05T15:42:14',('Ann','Bo'),('Org'),'pre','app','auth');",
    "FILE_SCHEMA(('IFC4X3_ADD2'));",
    'ENDSEC;',
    'DATA;',
    "#1=FILE_SCHEMA(('IFC2X3'));",
  ].join('\n');

  test('reads the three entries up to the first ENDSEC', () => {
    const h = parseStepHeader(new TextEncoder().encode(header));
    expect(h).toEqual({
      description: ['ViewDefinition [CoordinationView]', 'Option'],
      implementationLevel: '2;1',
      name: 'Quantités.ifc',
      timeStamp: '2014-05-05T15:42:14',
      author: ['Ann', 'Bo'],
      organization: ['Org'],
      preprocessorVersion: 'pre',
      originatingSystem: 'app',
      authorization: 'auth',
      schemaIdentifiers: ['IFC4X3_ADD2'],
    });
    expect(schemaOfStepHeader(h)).toBe('IFC4X3');
  });

  test('defaults the implementation level and has no header without the entries', () => {
    expect(parseStepHeader("HEADER;FILE_DESCRIPTION(('x'),$);ENDSEC;")?.implementationLevel).toBe(
      '2;1',
    );
    expect(parseStepHeader("HEADER;ENDSEC;DATA;FILE_NAME('late');")).toBeNull();
    expect(schemaOfStepHeader(null)).toBe('IFC4');
    expect(schemaOfStepHeader(parseStepHeader("FILE_SCHEMA(('IFC2X3'));"))).toBe('IFC2X3');
  });
});
