// The conformance archives: read, written back in their own version, schema-checked and re-read.
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
  mkdirSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
  bcfArchiveFiles,
  readBcfArchive,
  writeBcfArchive,
  type BcfProject,
} from '../../src/data/bcf';

// The shared folder sits beside the checkout, or beside the folder of worktrees.
const CASES =
  [
    process.env['QUOVIX_SHARED'],
    join(__dirname, '../../../../shared'),
    join(__dirname, '../../../../../shared'),
  ]
    .filter((d): d is string => !!d)
    .map((d) => resolve(d, 'standards/bcf/testcases'))
    .find((d) => existsSync(d)) ?? '';
const SCHEMAS = join(CASES, '..');
const haveCases = CASES !== '';
const haveXmllint = spawnSync('xmllint', ['--version']).status === 0;

function archive(rel: string): Uint8Array {
  const dir = join(CASES, rel);
  const name = readdirSync(dir).find((n) => n.toLowerCase().endsWith('.bcf'));
  if (!name) throw new Error(`no archive in ${rel}`);
  return new Uint8Array(readFileSync(join(dir, name)));
}

function read(rel: string): { project: BcfProject; warnings: string[] } {
  const warnings: string[] = [];
  const project = readBcfArchive(archive(rel), { warn: (m) => warnings.push(m) });
  return { project, warnings };
}

const allCases = haveCases
  ? ['v2.1', 'v3.0'].flatMap((v) =>
      readdirSync(join(CASES, v)).flatMap((group) =>
        readdirSync(join(CASES, v, group))
          .map((c) => `${v}/${group}/${c}`)
          .filter((rel) =>
            readdirSync(join(CASES, rel)).some((n) => n.toLowerCase().endsWith('.bcf')),
          ),
      ),
    )
  : [];

describe.skipIf(!haveCases)('conformance archives', () => {
  test.each([
    {
      rel: 'v2.1/Markup/MinimumInformation',
      check: (p: BcfProject) => {
        const t = p.topics.get('ae693c83-c932-400e-8570-4a2cf45abcf3');
        expect(t?.title).toBe('Minimum information BCFZip topic.');
        expect(t?.creationAuthor).toBe('Developer@example.com');
        expect(p.topics.size).toBe(1);
      },
    },
    {
      rel: 'v2.1/Visualization/Component Selection',
      check: (p: BcfProject) => {
        const [t] = [...p.topics.values()];
        const sel = t!.viewpoints[0]!.components!.selection!;
        expect(sel.map((c) => c.ifcGuid)).toEqual([
          '1GU8BMEqHBQxVAbwRD$4Jj',
          '0AQJSsoeDDvwVqSNcwjy55',
          '3DOu_tSXP6evQgY8Ml4CtC',
        ]);
        expect(t!.viewpoints[0]!.snapshot).toMatch(/^data:image\/png;base64,/);
        expect(t!.viewpoints[0]!.perspectiveCamera!.fieldOfView).toBe(60);
        // The model file next to the topics survives as bytes.
        expect(Object.keys(p.files ?? {})).toContain('Estructura.ifc');
      },
    },
    {
      rel: 'v3.0/Markup/User assignment',
      check: (p: BcfProject) => {
        expect(p.version).toBe('3.0');
        const [t] = [...p.topics.values()];
        expect(t!.assignedTo).toBe('Architect@example.com');
        expect(t!.comments[0]!.viewpointGuid).toBe('f6a0cc29-056c-4d4f-95fa-41aa9cc14416');
        expect(t!.header).toHaveLength(2);
        expect(Object.keys(p.files ?? {}).sort()).toEqual(['documents.xml', 'extensions.xml']);
      },
    },
    {
      rel: 'v2.1/Markup/related topics with both topics in the same file',
      check: (p: BcfProject) => {
        expect(p.topics.size).toBe(2);
        for (const t of p.topics.values())
          for (const r of t.relatedTopics ?? []) expect(p.topics.has(r)).toBe(true);
        expect([...p.topics.values()].some((t) => (t.relatedTopics ?? []).length > 0)).toBe(true);
      },
    },
    {
      rel: 'v2.1/Markup/ExternalBIMSnippet',
      check: (p: BcfProject) => {
        const [t] = [...p.topics.values()];
        expect(t!.bimSnippet).toEqual({
          snippetType: 'JSON',
          isExternal: true,
          reference: 'http://bimfiles.example.com/JsonElement.json',
          referenceSchema: 'http://json-schema.org',
        });
      },
    },
    {
      rel: 'v2.1/Markup/InternalBIMSnippet',
      check: (p: BcfProject) => {
        const [t] = [...p.topics.values()];
        expect(t!.bimSnippet?.isExternal).toBe(false);
        expect(Object.keys(t!.files ?? {})).toEqual(['JsonElement.json']);
      },
    },
    {
      rel: 'v2.1/Markup/PDFFile',
      check: (p: BcfProject) => {
        expect(Object.keys(p.files ?? {})).toContain('Requirements.pdf');
        const [t] = [...p.topics.values()];
        expect(t!.documentReferences?.length).toBeGreaterThan(0);
      },
    },
  ])('$rel reads its values', ({ rel, check }) => {
    const fetches: unknown[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = ((...a: unknown[]) => {
      fetches.push(a);
      return Promise.reject(new Error('no fetch'));
    }) as typeof fetch;
    try {
      check(read(rel).project);
    } finally {
      globalThis.fetch = realFetch;
    }
    // Outside references are data, never requests.
    expect(fetches).toEqual([]);
  });

  test('kept files come back byte-identical', () => {
    for (const rel of ['v2.1/Markup/InternalBIMSnippet', 'v2.1/Markup/PDFFile']) {
      const before = read(rel).project;
      const after = readBcfArchive(writeBcfArchive(before));
      const bytes = (p: BcfProject) => ({
        root: p.files,
        topics: [...p.topics.values()].map((t) => t.files),
      });
      expect(bytes(after)).toEqual(bytes(before));
    }
  });

  test.each(allCases)('%s is written back in its own version and re-reads equal', (rel) => {
    const { project } = read(rel);
    const written = writeBcfArchive(project);
    const again = readBcfArchive(written);
    expect(again.version).toBe(project.version);
    expect(again).toEqual(project);
  });

  test.skipIf(!haveXmllint).each(allCases)('%s written back passes the schemas', (rel) => {
    const { project } = read(rel);
    const files = bcfArchiveFiles(project);
    const dir = mkdtempSync(join(tmpdir(), 'bcf-xsd-'));
    try {
      const zip = join(dir, 'out.bcf');
      writeFileSync(zip, writeBcfArchive(project));
      expect(spawnSync('python3', ['-m', 'zipfile', '-t', zip]).status).toBe(0);
      const schemaOf = (name: string): string | null => {
        if (name === 'bcf.version') return 'version.xsd';
        if (name === 'project.bcfp') return 'project.xsd';
        if (name.endsWith('/markup.bcf')) return 'markup.xsd';
        if (name.endsWith('.bcfv')) return 'visinfo.xsd';
        return null;
      };
      let checked = 0;
      for (const [name, data] of Object.entries(files)) {
        const xsd = schemaOf(name);
        if (!xsd) continue;
        const path = join(dir, 'x', name);
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, data);
        const r = spawnSync(
          'xmllint',
          ['--noout', '--schema', join(SCHEMAS, project.version, xsd), path],
          {
            encoding: 'utf8',
          },
        );
        expect(r.status, `${name}: ${r.stderr}`).toBe(0);
        checked++;
      }
      expect(checked).toBeGreaterThanOrEqual(2);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
