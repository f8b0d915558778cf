// A report as a BCF project: one topic per failing entity (or per specification, or per failed
// requirement), each with a viewpoint that selects and colours the element, a camera framed on
// its bounds when they are known, and one comment per failed requirement.

import { fromBase64 } from '../bcf/data_url';
import type {
  BcfComment,
  BcfPerspectiveCamera,
  BcfProject,
  BcfTopic,
  BcfVersion,
  BcfViewpoint,
} from '../bcf/types';
import type { IdsReport, ReportEntity, ReportSpec } from './report';

export interface Box {
  min: [number, number, number];
  max: [number, number, number];
}

export interface ReportBcfOptions {
  title?: string;
  author?: string;
  version?: BcfVersion;
  grouping?: 'per-entity' | 'per-specification' | 'per-requirement';
  includePassingEntities?: boolean;
  failureTopicType?: string;
  passTopicType?: string;
  maxTopics?: number;
  failureColor?: string;
  aspectRatio?: number;
  /** Bounds of an element by its global id, Y up as the viewer holds them. */
  bounds?: (globalId: number) => Box | null;
  now?: Date;
  /** Fresh guids; tests pass a counter. */
  guid?: () => string;
}

export const DEFAULT_VALIDATOR_AUTHOR = 'ids-validator@quovix.app';

// A 1 x 1 grey PNG: viewpoints without a snapshot still carry a picture.
const PLACEHOLDER_PNG = fromBase64(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGOYCQAAmwCarS5ItAAAAABJRU5ErkJggg==',
);

const IFC_GUID = /^[0-9A-Za-z_$]{22}$/;

type Vec = [number, number, number];
const sub = (a: Vec, b: Vec): Vec => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: Vec, b: Vec) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec, b: Vec): Vec => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const norm = (a: Vec): Vec => {
  const l = Math.hypot(...a) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};

/** A perspective camera that frames the box, in BCF's Z-up axes. */
export function cameraForBox(box: Box, aspect: number): BcfPerspectiveCamera {
  const c: Vec = [
    (box.min[0] + box.max[0]) / 2,
    (box.min[1] + box.max[1]) / 2,
    (box.min[2] + box.max[2]) / 2,
  ];
  const d = norm([-0.6, -0.5, -0.6]);
  const right = norm(cross(d, [0, 1, 0]));
  const up = cross(right, d);
  const t = Math.tan(Math.PI / 6);
  let need = 0;
  for (let i = 0; i < 8; i++) {
    const p: Vec = [
      i & 1 ? box.max[0] : box.min[0],
      i & 2 ? box.max[1] : box.min[1],
      i & 4 ? box.max[2] : box.min[2],
    ];
    const v = sub(p, c);
    const depth = dot(v, d);
    need = Math.max(
      need,
      Math.abs(dot(v, right)) / (aspect * t) - depth,
      Math.abs(dot(v, up)) / t - depth,
    );
  }
  const distance = 1.5 * Math.max(0.1, need);
  const eye: Vec = [c[0] - d[0] * distance, c[1] - d[1] * distance, c[2] - d[2] * distance];
  const zUp = (v: Vec) => ({ x: v[0], y: -v[2], z: v[1] });
  return {
    cameraViewPoint: zUp(eye),
    cameraDirection: zUp(d),
    cameraUpVector: { x: 0, y: 0, z: 1 },
    fieldOfView: 60,
    aspectRatio: aspect,
  };
}

let counter = 0;
function randomGuid(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  counter++;
  return `00000000-0000-4000-8000-${counter.toString(16).padStart(12, '0')}`;
}

function lines(pairs: [string, string | undefined][]): string {
  return pairs
    .filter((p): p is [string, string] => p[1] !== undefined && p[1] !== '')
    .map(([k, v]) => `${k}${v}`)
    .join('\n');
}

export function reportToBcf(report: IdsReport, options: ReportBcfOptions = {}): BcfProject {
  const o = {
    author: options.author || DEFAULT_VALIDATOR_AUTHOR,
    version: options.version ?? '2.1',
    grouping: options.grouping ?? 'per-entity',
    includePassing: options.includePassingEntities ?? false,
    failureType: options.failureTopicType ?? 'Error',
    passType: options.passTopicType ?? 'Info',
    maxTopics: options.maxTopics ?? 1000,
    color: options.failureColor ?? 'FFFF3333',
    aspect: options.aspectRatio ?? 16 / 9,
    guid: options.guid ?? randomGuid,
    date: (options.now ?? new Date()).toISOString(),
  };
  const topics: BcfTopic[] = [];
  let overflow = 0;
  const add = (t: BcfTopic) => {
    if (topics.length < o.maxTopics) topics.push(t);
    else overflow++;
  };
  const topic = (title: string, fields: Partial<BcfTopic>): BcfTopic => ({
    guid: o.guid(),
    title,
    creationDate: o.date,
    creationAuthor: o.author,
    comments: [],
    viewpoints: [],
    ...fields,
  });
  const comment = (text: string, viewpointGuid?: string): BcfComment => ({
    guid: o.guid(),
    date: o.date,
    author: o.author,
    comment: text,
    ...(viewpointGuid ? { viewpointGuid } : {}),
  });
  const viewpoint = (entities: ReportEntity[]): BcfViewpoint | null => {
    const guids = entities.map((e) => e.guid).filter((g) => IFC_GUID.test(g));
    if (guids.length === 0) return null;
    const components = guids.map((ifcGuid) => ({ ifcGuid }));
    const vp: BcfViewpoint = {
      guid: o.guid(),
      components: {
        selection: components,
        visibility: { defaultVisibility: false, exceptions: components },
        coloring: [{ color: o.color, components }],
      },
      snapshotData: PLACEHOLDER_PNG,
    };
    const box = entities.length === 1 ? options.bounds?.(entities[0]!.globalId) : null;
    if (box) vp.perspectiveCamera = cameraForBox(box, o.aspect);
    return vp;
  };
  const entityLabel = (e: ReportEntity) => `${e.ifcClass}: ${e.name || `#${e.expressId}`}`;
  const failureComments = (e: ReportEntity, vp?: string) =>
    e.failed.map((f) =>
      comment(
        `[${f.facetType}] ${f.label}\n` +
          lines([
            ['Failure: ', f.message],
            ['Expected: ', f.expected],
            ['Actual: ', f.actual],
          ]),
        vp,
      ),
    );
  const describe = (s: ReportSpec, e: ReportEntity) =>
    (e.passed
      ? 'IDS Validation Passed — all requirements satisfied'
      : `IDS Validation Failure — ${e.failed.length} of ${e.checked} requirements failed`) +
    '\n\n' +
    lines([
      ['Specification: ', s.name],
      ['Description: ', s.description],
      ['Entity Type: ', e.ifcClass],
      ['GlobalId: ', e.guid],
      ['Name: ', e.name],
    ]);

  for (const s of report.specs) {
    if (s.status === 'fail' && s.total === 0) {
      add(
        topic(`${s.name}: cardinality requirement not met`, {
          description: s.cardinalityMessage,
          topicType: o.failureType,
          topicStatus: 'Open',
          priority: 'High',
          labels: ['IDS', s.name, 'cardinality'],
        }),
      );
      continue;
    }
    const failing = s.entities.filter((e) => !e.passed);
    if (o.grouping === 'per-specification') {
      if (failing.length === 0) continue;
      const vp = viewpoint(failing);
      const comments = failing
        .slice(0, 50)
        .map((e) => comment(`${entityLabel(e)}: ${e.failures.join('; ')}`, vp?.guid));
      if (failing.length > 50)
        comments.push(comment(`... and ${failing.length - 50} more failing entities`));
      add(
        topic(`[FAIL] ${s.name}`, {
          description: `${s.failed} of ${s.total} applicable entities failed`,
          topicType: o.failureType,
          topicStatus: 'Open',
          priority: s.failed > s.passed ? 'High' : 'Medium',
          labels: ['IDS', s.name],
          comments,
          viewpoints: vp ? [vp] : [],
        }),
      );
      continue;
    }
    for (const e of s.entities) {
      if (e.passed && !o.includePassing) continue;
      if (o.grouping === 'per-requirement' && !e.passed) {
        for (const f of e.failed) {
          const vp = viewpoint([e]);
          add(
            topic(`${entityLabel(e)} — ${f.label}`, {
              description: describe(s, e),
              topicType: o.failureType,
              topicStatus: 'Open',
              priority: e.failed.length === e.checked ? 'High' : 'Medium',
              labels: ['IDS', s.name],
              comments: failureComments({ ...e, failed: [f] }, vp?.guid),
              viewpoints: vp ? [vp] : [],
            }),
          );
        }
        continue;
      }
      const vp = viewpoint([e]);
      add(
        topic(entityLabel(e), {
          description: describe(s, e),
          topicType: e.passed ? o.passType : o.failureType,
          topicStatus: e.passed ? 'Closed' : 'Open',
          priority: !e.passed && e.failed.length === e.checked ? 'High' : 'Medium',
          labels: ['IDS', s.name],
          comments: failureComments(e, vp?.guid),
          viewpoints: vp ? [vp] : [],
        }),
      );
    }
  }
  if (overflow > 0) {
    const kind =
      o.grouping === 'per-specification'
        ? 'specification'
        : o.grouping === 'per-requirement'
          ? 'requirement failure'
          : 'entity';
    const word = overflow === 1 ? kind : kind === 'entity' ? 'entities' : `${kind}s`;
    topics.push(
      topic(`... and ${overflow} more ${word} (truncated at maxTopics)`, {
        topicType: 'Info',
        topicStatus: 'Open',
        labels: ['IDS', 'truncated'],
      }),
    );
  }
  const project: BcfProject = {
    version: o.version,
    projectId: o.guid(),
    name: options.title ?? 'IDS report',
    topics: new Map(),
  };
  topics.forEach((t, i) => {
    if (o.version === '3.0') t.index = i + 1;
    project.topics.set(t.guid, t);
  });
  return project;
}
