// Clashes as BCF topics: clashes of one rule and class pair that lie close together become one
// group, and each group one topic with a viewpoint on its box, so a report of thousands of
// clashes stays a list a coordinator can work through.

import {
  writeBcfArchive,
  type BcfComponent,
  type BcfProject,
  type BcfTopic,
  type BcfVec,
} from '../../data/bcf';
import { ambiguousKeys, reviewKey, type Reviews } from './review';
import { fnvHex, uuidShapedHash } from './report_ids';
import type { Bounds, ClashRecord, ReviewStatus, Severity, Vec3 } from './types';
import { SEVERITIES } from './types';

export const BCF_FILE_NAME = 'clashes.bcfzip';
export const MAX_TOPICS = 1000;
export const MAX_MEMBER_LINES = 50;
export const DEFAULT_AUTHOR = 'clash-report';
export const SIDE_A_COLOR = 'FF3333';
export const SIDE_B_COLOR = 'FFA500';
/** The viewer's field of view, radians. */
const FIELD_OF_VIEW = 0.9;

export interface ClashCluster {
  id: string;
  rule: string;
  /** The two classes, sorted. */
  classes: [string, string];
  title: string;
  discipline: string;
  members: ClashRecord[];
  bounds: Bounds;
  /** Mean of the members' points. */
  point: Vec3;
  severity: Severity;
}

/** Joins every two points within `epsilon` of each other, through a grid of `epsilon` cells so
 * only neighbouring cells are compared. Cells are found by a hash of their coordinates; two
 * cells that share a hash only cost a few extra distance tests. */
function joinNear(points: readonly Vec3[], epsilon: number): Int32Array {
  const n = points.length;
  const parent = new Int32Array(n);
  for (let i = 0; i < n; i++) parent[i] = i;
  const find = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]!]!;
      i = parent[i]!;
    }
    return i;
  };
  if (!(epsilon > 0) || !Number.isFinite(epsilon) || n < 2) return parent;
  const e2 = epsilon * epsilon;
  const cells = new Map<number, number[]>();
  const hash = (x: number, y: number, z: number) =>
    (Math.imul(x, 73856093) ^ Math.imul(y, 19349663) ^ Math.imul(z, 83492791)) | 0;
  for (let i = 0; i < n; i++) {
    const p = points[i]!;
    const cx = Math.floor(p[0] / epsilon);
    const cy = Math.floor(p[1] / epsilon);
    const cz = Math.floor(p[2] / epsilon);
    for (let dx = -1; dx <= 1; dx++)
      for (let dy = -1; dy <= 1; dy++)
        for (let dz = -1; dz <= 1; dz++) {
          const near = cells.get(hash(cx + dx, cy + dy, cz + dz));
          if (!near) continue;
          for (const j of near) {
            const q = points[j]!;
            const d = (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2;
            if (d > e2) continue;
            const ri = find(i);
            const rj = find(j);
            if (ri !== rj) parent[ri] = rj;
          }
        }
    const own = hash(cx, cy, cz);
    const list = cells.get(own);
    if (list) list.push(i);
    else cells.set(own, [i]);
  }
  for (let i = 0; i < n; i++) parent[i] = find(i);
  return parent;
}

function unionBox(members: readonly ClashRecord[]): Bounds {
  const min: Vec3 = [Infinity, Infinity, Infinity];
  const max: Vec3 = [-Infinity, -Infinity, -Infinity];
  for (const m of members)
    for (let k = 0; k < 3; k++) {
      min[k] = Math.min(min[k]!, m.bounds.min[k]!, m.bounds.max[k]!);
      max[k] = Math.max(max[k]!, m.bounds.min[k]!, m.bounds.max[k]!);
    }
  return { min, max };
}

const RANK: Record<Severity, number> = { critical: 0, major: 1, minor: 2, info: 3 };

const sortedTags = (c: ClashRecord): [string, string] =>
  c.a.tag <= c.b.tag ? [c.a.tag, c.b.tag] : [c.b.tag, c.a.tag];

function memberIdHash(members: readonly ClashRecord[]): string {
  if (members.length === 1) return fnvHex(members[0]!.id);
  return fnvHex(
    members
      .map((m) => m.id)
      .sort()
      .join('\n'),
  );
}

/** Groups by rule and class pair, then by nearness; ordered by severity, size and id. */
export function clusterClashes(
  clashes: readonly ClashRecord[],
  epsilon: number,
  ruleNames: Readonly<Record<string, string>> = {},
): ClashCluster[] {
  const groups = new Map<string, ClashRecord[]>();
  for (const c of clashes) {
    const [t0, t1] = sortedTags(c);
    const key = `${c.rule}\u0000${t0}\u0000${t1}`;
    const g = groups.get(key);
    if (g) g.push(c);
    else groups.set(key, [c]);
  }
  const out: ClashCluster[] = [];
  for (const group of groups.values()) {
    const roots = joinNear(
      group.map((c) => c.point),
      epsilon,
    );
    const parts = new Map<number, ClashRecord[]>();
    for (let i = 0; i < group.length; i++) {
      const p = parts.get(roots[i]!);
      if (p) p.push(group[i]!);
      else parts.set(roots[i]!, [group[i]!]);
    }
    const first = group[0]!;
    const classes = sortedTags(first);
    const name = Object.hasOwn(ruleNames, first.rule) ? ruleNames[first.rule]! : first.rule;
    const title = `${classes[0]} vs ${classes[1]} (${name})`;
    for (const members of parts.values()) {
      let x = 0;
      let y = 0;
      let z = 0;
      let severity: Severity = 'info';
      for (const m of members) {
        x += m.point[0];
        y += m.point[1];
        z += m.point[2];
        if (RANK[m.severity] < RANK[severity]) severity = m.severity;
      }
      const k = members.length;
      out.push({
        id: 'grp-' + memberIdHash(members),
        rule: first.rule,
        classes,
        title,
        discipline: name,
        members,
        bounds: unionBox(members),
        point: [x / k, y / k, z / k],
        severity,
      });
    }
  }
  return out.sort(
    (a, b) =>
      RANK[a.severity] - RANK[b.severity] ||
      b.members.length - a.members.length ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export interface BcfReportInput {
  clashes: readonly ClashRecord[];
  reviews: Reviews;
  /** Model id → file name, for the topics' header files. */
  modelNames: Readonly<Record<string, string>>;
  ruleNames?: Readonly<Record<string, string>>;
  clusterEpsilon: number;
  author?: string;
  /** Only clashes of these severities; all when absent. */
  severities?: ReadonlySet<Severity>;
  /** Page axes plus this shift give the model's own axes before they turn Z-up. */
  originShift?: Vec3;
  now?: Date;
}

export interface BcfReport {
  project: BcfProject;
  clusters: ClashCluster[];
  /** Groups left out beyond the topic limit. */
  notExported: number;
}

const GLOBAL_ID = /^[0-9A-Za-z_$]{22}$/;

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
/** Page axes (Y up) to BCF axes (Z up). */
const zUp = (v: Vec3): BcfVec => ({ x: v[0], y: -v[2], z: v[1] });

function boxEdges(b: Bounds): [Vec3, Vec3][] {
  const { min: a, max: z } = b;
  const out: [Vec3, Vec3][] = [];
  for (const y of [a[1], z[1]])
    for (const w of [a[2], z[2]])
      out.push([
        [a[0], y, w],
        [z[0], y, w],
      ]);
  for (const x of [a[0], z[0]])
    for (const w of [a[2], z[2]])
      out.push([
        [x, a[1], w],
        [x, z[1], w],
      ]);
  for (const x of [a[0], z[0]])
    for (const y of [a[1], z[1]])
      out.push([
        [x, y, a[2]],
        [x, y, z[2]],
      ]);
  return out;
}

function components(keys: Iterable<string>): BcfComponent[] {
  const seen = new Set<string>();
  for (const k of keys) if (GLOBAL_ID.test(k)) seen.add(k);
  return [...seen].map((ifcGuid) => ({ ifcGuid }));
}

function sideText(s: ClashRecord['a']): string {
  const label = s.name ? `${s.tag} ${s.name}` : s.tag;
  return `${label} · ${s.key}`;
}

function description(
  c: ClashCluster,
  reviewOf: (m: ClashRecord) => { status: ReviewStatus; comment: string },
): string {
  const lines = c.members
    .slice(0, MAX_MEMBER_LINES)
    .map(
      (m) =>
        `- [${m.rule}/${m.status}] ${sideText(m.a)} ↔ ${sideText(m.b)} | gap ${m.distance.toFixed(4)}`,
    );
  if (c.members.length > MAX_MEMBER_LINES)
    lines.push(`...and ${c.members.length - MAX_MEMBER_LINES} more`);
  for (const m of c.members) {
    const r = reviewOf(m);
    if (r.comment === '') continue;
    lines.push(`${m.a.key} × ${m.b.key}: ${r.status} — ${r.comment.replace(/\r?\n/g, ' / ')}`);
  }
  return lines.join('\n');
}

const PRIORITY: Record<Severity, string> = {
  critical: 'High',
  major: 'Normal',
  minor: 'Low',
  info: 'Low',
};

export function clashBcfReport(input: BcfReportInput): BcfReport {
  const amb = ambiguousKeys(input.clashes);
  const reviewOf = (m: ClashRecord) => {
    const r = input.reviews.get(reviewKey(m, amb));
    return { status: r?.status ?? 'open', comment: r?.comment ?? '' };
  };
  const listed = input.clashes.filter(
    (c) =>
      reviewOf(c).status !== 'skipped' && (!input.severities || input.severities.has(c.severity)),
  );
  const clusters = clusterClashes(listed, input.clusterEpsilon, input.ruleNames);
  const author = input.author?.trim() || DEFAULT_AUTHOR;
  const date = (input.now ?? new Date()).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const shift = input.originShift ?? [0, 0, 0];
  const at = (p: Vec3): BcfVec => zUp([p[0] + shift[0], p[1] + shift[1], p[2] + shift[2]]);
  const dir = (() => {
    const l = Math.hypot(1, 0.7, 1);
    return [1 / l, 0.7 / l, 1 / l] as Vec3;
  })();

  const topics = new Map<string, BcfTopic>();
  for (const c of clusters.slice(0, MAX_TOPICS)) {
    const guid = uuidShapedHash(c.id);
    const { min, max } = c.bounds;
    const centre: Vec3 = [(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2];
    const half = Math.hypot(...sub(max, min)) / 2;
    const dist = Math.max(2.5 * half, 0.001);
    const eye: Vec3 = [
      centre[0] + dir[0] * dist,
      centre[1] + dir[1] * dist,
      centre[2] + dir[2] * dist,
    ];
    const all = components(c.members.flatMap((m) => [m.a.key, m.b.key]));
    const files = [...new Set(c.members.flatMap((m) => [m.a.model, m.b.model]))]
      .map((id) => input.modelNames[id])
      .filter((n): n is string => n !== undefined);
    topics.set(guid, {
      guid,
      title: c.title,
      description: description(c, reviewOf),
      topicType: 'Clash',
      topicStatus: c.members.some((m) => reviewOf(m).status === 'open') ? 'Open' : 'Closed',
      priority: PRIORITY[c.severity],
      labels: [c.discipline, 'Clash'],
      creationDate: date,
      creationAuthor: author,
      header: [...new Set(files)].map((filename) => ({ filename, isExternal: true })),
      comments: [],
      viewpoints: [
        {
          guid: uuidShapedHash(`viewpoint ${c.id}`),
          perspectiveCamera: {
            cameraViewPoint: at(eye),
            cameraDirection: zUp([-dir[0], -dir[1], -dir[2]]),
            cameraUpVector: zUp([0, 1, 0]),
            fieldOfView: (FIELD_OF_VIEW * 180) / Math.PI,
          },
          components: {
            ...(all.length ? { selection: all } : {}),
            visibility: { defaultVisibility: false, ...(all.length ? { exceptions: all } : {}) },
            coloring: [
              { color: SIDE_A_COLOR, components: components(c.members.map((m) => m.a.key)) },
              { color: SIDE_B_COLOR, components: components(c.members.map((m) => m.b.key)) },
            ].filter((g) => g.components.length > 0),
          },
          lines: boxEdges(c.bounds).map(([s, e]) => ({ startPoint: at(s), endPoint: at(e) })),
        },
      ],
    });
  }
  const notExported = Math.max(0, clusters.length - MAX_TOPICS);
  if (notExported > 0) {
    const title = `... ${notExported} more clash groups not exported`;
    const guid = uuidShapedHash(`overflow ${clusters.length}`);
    topics.set(guid, {
      guid,
      title,
      description: title,
      topicType: 'Clash',
      topicStatus: 'Open',
      labels: ['Clash'],
      creationDate: date,
      creationAuthor: author,
      comments: [],
      viewpoints: [],
    });
  }
  return { project: { version: '2.1', topics }, clusters, notExported };
}

export function clashBcfArchive(input: BcfReportInput): Uint8Array {
  return writeBcfArchive(clashBcfReport(input).project);
}
