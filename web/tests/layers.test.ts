import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  checkLayers,
  importSpecifiers,
  readTree,
  upwardImports,
  type SourceTree,
} from './layer_check';

const BASELINE = readFileSync('tests/layer_baseline.txt', 'utf8');

function tree(files: Record<string, string>): SourceTree {
  return new Map(Object.entries(files));
}

// A small tree in layer order: every import goes down or stays in its folder.
const SOUND = {
  'main.ts': "import { boot } from './shell/boot';\nboot();\n",
  'platform/ipc.ts': 'export const invoke = () => 0;\n',
  'platform/hub_keys.ts': "import { invoke } from './ipc';\nexport const hub = invoke;\n",
  'translations/index.ts': "import { hub } from '../platform/hub_keys';\nexport const t = hub;\n",
  'data/sync/store.ts': "import { t } from '../../translations';\nexport const store = t;\n",
  'workers/mesh.ts': 'export interface Mesh {\n  id: number;\n}\n',
  'viewer/types.ts': "export type { Mesh } from '../workers/mesh';\n",
  'viewer/view.tsx': [
    "import type { Mesh } from './types';",
    "import { store } from '../data/sync/store';",
    'export const view = (m: Mesh) => store && m;',
  ].join('\n'),
  'panels/tree/host.ts':
    "import { store } from '../../data/sync/store';\nexport const host = store;\n",
  'shell/boot.ts': [
    "import { host } from '../panels/tree/host';",
    'export function boot() {',
    "  void import('../viewer/view');",
    '  return host;',
    '}',
  ].join('\n'),
};

const UPWARD = 'platform/hub_keys.ts -> viewer/types.ts';

describe('the import direction of src/', () => {
  it('holds for the real tree against its baseline', () => {
    expect(checkLayers(readTree('src'), BASELINE)).toEqual([]);
  });

  it('passes a sound tree with an empty baseline', () => {
    expect(upwardImports(tree(SOUND))).toEqual([]);
    expect(checkLayers(tree(SOUND), '# nothing stays\n')).toEqual([]);
  });

  it.each([
    ['a static import', "import type { Mesh } from '../viewer/types';"],
    ['a re-export', "export { type Mesh } from '../viewer/types';"],
    ['a bare import', "import '../viewer/types';"],
    ['a dynamic import', "const later = () => import('../viewer/types');"],
    ['an import over several lines', "import {\n  type Mesh,\n} from\n  '../viewer/types';"],
  ])('fails on an upward import by %s', (_name, line) => {
    const files = { ...SOUND, 'platform/hub_keys.ts': `${SOUND['platform/hub_keys.ts']}${line}\n` };
    expect(checkLayers(tree(files), '')).toEqual([`upward import not in the baseline: ${UPWARD}`]);
  });

  it('names every upward pair once, however many lines import it', () => {
    const files = {
      ...SOUND,
      'data/sync/store.ts': [
        "import type { Mesh } from '../../viewer/types';",
        "import { view } from '../../viewer/view';",
        "export { view } from '../../viewer/view';",
        "const shell = () => import('../../shell/boot');",
      ].join('\n'),
    };
    expect(upwardImports(tree(files)).map((u) => u.line)).toEqual([
      'data/sync/store.ts -> shell/boot.ts',
      'data/sync/store.ts -> viewer/types.ts',
      'data/sync/store.ts -> viewer/view.tsx',
    ]);
  });

  it('lets an upward import stay while the baseline names it with a reason', () => {
    const files = { ...SOUND, 'platform/hub_keys.ts': "import '../viewer/types';\n" };
    const baseline = `# The hub's defaults take the record's start values.\n${UPWARD}\n`;
    expect(checkLayers(tree(files), baseline)).toEqual([]);
  });

  it('fails on a baseline line that no longer occurs', () => {
    const baseline = `# It moved down since.\n${UPWARD}\n`;
    expect(checkLayers(tree(SOUND), baseline)).toEqual([
      `baseline line 2 no longer occurs: ${UPWARD}`,
    ]);
  });

  it('fails on a baseline entry without a reason above it', () => {
    const files = { ...SOUND, 'platform/hub_keys.ts': "import '../viewer/types';\n" };
    const baseline = `# Upward imports that stay.\n\n${UPWARD}\n`;
    expect(checkLayers(tree(files), baseline)).toEqual([
      `baseline line 3 has no reason above it: ${UPWARD}`,
    ]);
  });

  it('fails on a folder that is in no layer', () => {
    const files = { ...SOUND, 'features/theme/state.ts': "import '../../platform/ipc';\n" };
    expect(checkLayers(tree(files), '')).toEqual(['src/features/ is in no layer']);
  });

  it('counts imports in code only, not in comments, strings or templates', () => {
    const text = [
      "// import { a } from '../shell/boot';",
      "/* import('../shell/boot') */",
      'const s = "import x from \'../shell/boot\'";',
      "const u = `import('../shell/boot') ${1 + 1} from '../shell/boot'`;",
      "const r = /from '(\\.\\.\\/shell)'/;",
      "const a = Array.from('../shell/boot');",
      "const o = { from: '../shell/boot' };",
      "import { invoke } from './ipc';",
    ].join('\n');
    expect(importSpecifiers(text)).toEqual(['./ipc']);
  });

  it('reads a specifier after a template with a substitution', () => {
    const text = "const k = `${a}-${`${b}`}`;\nconst later = import('../shell/boot');\n";
    expect(importSpecifiers(text)).toEqual(['../shell/boot']);
  });
});
