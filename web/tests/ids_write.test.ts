// The IDS writer: every shared case read and written again validates against the IDS schema
// (xmllint offline through tests/ids_schema/catalog.xml) and reads back to the same document;
// a new document validates; file names; the XML Schema namespace only when a restriction needs it.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { parseIds } from '../src/data/ids/parse';
import { FACET_ORDER, type IdsDocument } from '../src/data/ids/types';
import { idsFileName, newIdsDocument, writeIds } from '../src/data/ids/write';
import { IDS_DIR, haveCases, idsCases } from './ids_cases';
import { entity, idsXml, spec } from './ids_fixture';

const CATALOG = join(__dirname, 'ids_schema/catalog.xml');
const XSD = join(IDS_DIR, 'ids.xsd');
const W3C = '/usr/lib/python3/dist-packages/xmlschema/schemas/XSD_1.0/XMLSchema.xsd';

function haveXmllint(): boolean {
  try {
    execFileSync('xmllint', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const canValidate = existsSync(XSD) && existsSync(W3C) && haveXmllint();
const dir = mkdtempSync(join(tmpdir(), 'ids-write-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** xmllint's verdict per file: the names that failed, with its messages. */
function schemaFailures(files: string[]): string[] {
  try {
    execFileSync('xmllint', ['--nonet', '--noout', '--schema', XSD, ...files], {
      env: { ...process.env, XML_CATALOG_FILES: CATALOG },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return [];
  } catch (err) {
    const stderr = String((err as { stderr?: Buffer }).stderr ?? err);
    return stderr.split('\n').filter((l) => l.trim() !== '' && !l.endsWith(' validates'));
  }
}

/** A document as compared: requirement ids and order do not count (the writer sorts facets). */
function comparable(doc: IdsDocument): unknown {
  return {
    ...doc,
    schemaLocation: undefined,
    specifications: doc.specifications.map((s) => ({
      ...s,
      requirements: [...s.requirements]
        .sort((a, b) => FACET_ORDER.indexOf(a.facet.type) - FACET_ORDER.indexOf(b.facet.type))
        .map((r) => ({ ...r, id: undefined })),
    })),
  };
}

describe.skipIf(!haveCases)('shared cases written again', () => {
  const cases = idsCases();

  test('every case re-reads to the same document', () => {
    const different: string[] = [];
    for (const c of cases) {
      const doc = parseIds(readFileSync(c.idsPath));
      const again = parseIds(writeIds(doc));
      try {
        expect(comparable(again)).toEqual(comparable(doc));
      } catch {
        different.push(c.name);
      }
    }
    expect(different).toEqual([]);
  });

  test.skipIf(!canValidate)('every written case validates against the IDS schema', () => {
    const files = cases.map((c, i) => {
      const file = join(dir, `case-${i}.ids`);
      writeFileSync(file, writeIds(parseIds(readFileSync(c.idsPath))));
      return file;
    });
    expect(schemaFailures(files)).toEqual([]);
  });

  test.skipIf(!canValidate)('the catalog is what makes the schema compile offline', () => {
    const file = join(dir, 'new.ids');
    writeFileSync(file, writeIds(newIdsDocument()));
    let failed = false;
    try {
      execFileSync('xmllint', ['--nonet', '--noout', '--schema', XSD, file], {
        env: { ...process.env, XML_CATALOG_FILES: '' },
        stdio: 'ignore',
      });
    } catch {
      failed = true;
    }
    expect(failed).toBe(true);
  });
});

describe('writer', () => {
  test.skipIf(!canValidate)('"New IDS" validates', () => {
    const file = join(dir, 'fresh.ids');
    writeFileSync(file, writeIds(newIdsDocument(new Date('2027-01-02T10:00:00Z'))));
    expect(schemaFailures([file])).toEqual([]);
  });

  test.skipIf(!canValidate)('the oracle refuses a file the schema does not allow', () => {
    const file = join(dir, 'broken.ids');
    writeFileSync(
      file,
      writeIds(newIdsDocument())
        .replace('<applicability', '<applicabilty')
        .replace('</applicability>', '</applicabilty>'),
    );
    expect(schemaFailures([file]).join('\n')).toContain('applicabilty');
  });

  test('a new document', () => {
    const doc = newIdsDocument(new Date('2027-01-02T10:00:00Z'));
    expect(doc.info).toEqual({ title: 'New IDS', date: '2027-01-02', version: '1.0' });
    const s = doc.specifications[0]!;
    expect([s.name, s.ifcVersions, s.minOccurs, s.maxOccurs]).toEqual([
      'Specification 1',
      ['IFC4'],
      1,
      'unbounded',
    ]);
    expect(s.applicability.facets.map((f) => f.type)).toEqual(['entity']);
    expect(s.requirements.map((r) => [r.facet.type, r.optionality])).toEqual([
      ['property', 'required'],
    ]);
  });

  test.each([
    [' My IDS: v2 ', 'My_IDS_v2.ids'],
    ['report.final-1', 'report.final-1.ids'],
    ['***', 'specification.ids'],
    ['', 'specification.ids'],
    ['../../etc/passwd', '.._.._etc_passwd.ids'],
  ])('title %j saves as %j', (title, name) => {
    expect(idsFileName(title)).toBe(name);
  });

  test('the XML Schema namespace is declared only when a restriction is written', () => {
    const simple = writeIds(parseIds(idsXml(spec(entity('IFCWALL'), ''))));
    expect(simple).not.toContain('xmlns:xs=');
    const restricted = writeIds(
      parseIds(
        idsXml(
          spec(
            entity('IFCWALL'),
            '<attribute><name><simpleValue>Name</simpleValue></name><value><xs:restriction base="xs:string"><xs:pattern value="A.*"/></xs:restriction></value></attribute>',
          ),
        ),
      ),
    );
    expect(restricted).toContain('xmlns:xs="http://www.w3.org/2001/XMLSchema"');
  });

  test('texts are escaped and read back unchanged', () => {
    const doc = newIdsDocument();
    doc.info.title = 'A <b>&"quoted"</b>';
    doc.specifications[0]!.description = 'line\nbreak & "x" <y>';
    const again = parseIds(writeIds(doc));
    expect(again.info.title).toBe(doc.info.title);
    expect(again.specifications[0]!.description).toBe(doc.specifications[0]!.description);
  });
});
