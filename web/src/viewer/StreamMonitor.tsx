// The stream monitor: one card per opened file with what the page received (shards, meshes,
// vertices, triangles) beside the native reply's totals, the times, and whether they agree. The
// card's data attributes carry the same numbers for the start-up screenshot's report.

import { locale, t, tf } from '../translations';
import {
  monitorEntries,
  progress,
  totalsAgree,
  type Counts,
  type FailureStage,
  type MonitorEntry,
  type Phase,
  type Problem,
  type StreamStats,
} from './stream_state';

function count(n: number): string {
  return new Intl.NumberFormat(locale.value).format(n);
}

function duration(ms: number): string {
  if (ms >= 1000)
    return tf('loader.stream.seconds', {
      value: new Intl.NumberFormat(locale.value, { maximumFractionDigits: 2 }).format(ms / 1000),
    });
  return tf('loader.stream.milliseconds', {
    value: new Intl.NumberFormat(locale.value, { maximumFractionDigits: 1 }).format(ms),
  });
}

// A path shortened in its middle, so both its start and its file name stay in view; the card
// shows the whole path as its tooltip.
const PATH_CHARS = 74;
function shortPath(path: string, max = PATH_CHARS): string {
  const chars = [...path];
  if (chars.length <= max) return path;
  const tail = Math.ceil((max - 1) * 0.6);
  return `${chars.slice(0, max - 1 - tail).join('')}…${chars.slice(-tail).join('')}`;
}

export function problemText(p: Problem): string {
  return 'text' in p ? p.text : tf(p.key, p.values);
}

function failureHeading(at: FailureStage | null): string {
  if (at?.stage === 'extract') return t('loader.stream.failedAt.extract');
  if (at?.stage === 'shard') return tf('loader.stream.failedAt.shard', { index: at.index });
  return t('loader.stream.failedAt.stream');
}

function PhaseBadge({ phase }: { phase: Phase }) {
  return (
    <span class={`monitor-badge monitor-badge-${phase}`}>{t(`loader.stream.phase.${phase}`)}</span>
  );
}

function ProgressBar({ entry }: { entry: MonitorEntry }) {
  const share = entry.phase === 'streaming' ? progress(entry) : null;
  const label =
    entry.phase === 'extracting'
      ? t('loader.stream.extracting')
      : share === null
        ? tf('loader.stream.received', { shards: entry.counts.shards })
        : tf('loader.stream.meshing', { percent: Math.floor(share * 100) });
  return (
    <div class="monitor-progress">
      <div
        class={share === null ? 'monitor-bar monitor-bar-busy' : 'monitor-bar'}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        {...(share === null ? {} : { 'aria-valuenow': Math.floor(share * 100) })}
      >
        <div
          class="monitor-bar-fill"
          style={share === null ? undefined : { width: `${share * 100}%` }}
        />
      </div>
      <span class="monitor-progress-label">{label}</span>
    </div>
  );
}

const ROWS = [
  ['shards', null],
  ['meshes', 'totalMeshes'],
  ['vertices', 'totalVertices'],
  ['triangles', 'totalTriangles'],
] as const satisfies readonly (readonly [keyof Counts, keyof StreamStats | null])[];

function CountsTable({ entry, done }: { entry: MonitorEntry; done: boolean }) {
  return (
    <table class="monitor-table">
      <thead>
        <tr>
          <th scope="col" />
          <th scope="col">{t('loader.stream.columns.received')}</th>
          <th scope="col">{t('loader.stream.columns.reply')}</th>
          <th scope="col" class="monitor-match-col" />
        </tr>
      </thead>
      <tbody>
        {ROWS.map(([row, key]) => {
          const mine = entry.counts[row];
          const theirs = key && entry.reply ? entry.reply[key] : null;
          const match = done && theirs !== null ? mine === theirs : null;
          return (
            <tr key={row} data-row={row}>
              <th scope="row">{t(`loader.stream.rows.${row}`)}</th>
              <td>{count(mine)}</td>
              <td>{theirs === null ? '—' : count(theirs)}</td>
              <td class="monitor-match-col">
                {match === null ? null : (
                  <span class={match ? 'monitor-ok' : 'monitor-bad'} aria-hidden="true">
                    {match ? '✓' : '✗'}
                  </span>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function Times({ entry }: { entry: MonitorEntry }) {
  const r = entry.reply;
  const items: [string, number | null][] = [
    ['parse', r ? r.parseTimeMs : null],
    ['geometry', r ? r.geometryTimeMs : null],
    ['native', r ? r.totalTimeMs : null],
    ['page', entry.elapsedMs],
  ];
  return (
    <dl class="monitor-times">
      {items.map(([k, v]) => (
        <div key={k}>
          <dt>{t(`loader.stream.times.${k}`)}</dt>
          <dd>{v === null ? '—' : duration(v)}</dd>
        </div>
      ))}
    </dl>
  );
}

function Outcome({ entry }: { entry: MonitorEntry }) {
  if (entry.phase === 'failed' && entry.problem) {
    return (
      <div class="monitor-error" role="alert">
        <strong>{failureHeading(entry.failedAt)}</strong>
        <span class="monitor-error-text">{problemText(entry.problem)}</span>
      </div>
    );
  }
  if (entry.phase !== 'done') return null;
  const agree = totalsAgree(entry);
  return (
    <div
      class={agree ? 'monitor-verdict monitor-verdict-ok' : 'monitor-verdict monitor-verdict-bad'}
    >
      {agree ? t('loader.stream.agree') : t('loader.stream.differ')}
    </div>
  );
}

// The numbers a check of the page reads, as plain decimal text.
function dataOf(e: MonitorEntry, done: boolean): Record<string, string> {
  const data: Record<string, string> = {
    'data-phase': e.phase,
    'data-shards': String(e.counts.shards),
    'data-meshes': String(e.counts.meshes),
    'data-vertices': String(e.counts.vertices),
    'data-triangles': String(e.counts.triangles),
  };
  if (e.reply) {
    data['data-reply-meshes'] = String(e.reply.totalMeshes);
    data['data-reply-vertices'] = String(e.reply.totalVertices);
    data['data-reply-triangles'] = String(e.reply.totalTriangles);
    data['data-reply-geometry-ms'] = String(e.reply.geometryTimeMs);
  }
  if (done) data['data-agree'] = String(totalsAgree(e) === true);
  return data;
}

export function MonitorCard({ entry }: { entry: MonitorEntry }) {
  if (entry.phase === 'unsupported') {
    return (
      <article class="monitor-card" data-open-path={entry.path} data-phase={entry.phase}>
        <p class="monitor-note" role="status">
          {tf('openError.notAvailable', { file: entry.name })}
        </p>
      </article>
    );
  }
  const done = entry.phase === 'done';
  const running = entry.phase === 'extracting' || entry.phase === 'streaming';
  return (
    <article
      class="monitor-card"
      data-stream-monitor=""
      data-open-path={entry.path}
      {...dataOf(entry, done)}
    >
      <header class="monitor-head">
        <span class="monitor-name" title={entry.path}>
          {entry.name}
        </span>
        <PhaseBadge phase={entry.phase} />
      </header>
      <div class="monitor-path" title={entry.path}>
        {shortPath(entry.path)}
      </div>
      {entry.extractedPath ? (
        <div class="monitor-path" title={entry.extractedPath}>
          {tf('loader.stream.extractedTo', {
            // Room for the words before the path.
            path: shortPath(entry.extractedPath, PATH_CHARS - 16),
          })}
        </div>
      ) : null}
      {running ? <ProgressBar entry={entry} /> : null}
      <CountsTable entry={entry} done={done} />
      <Times entry={entry} />
      <Outcome entry={entry} />
      {entry.streamName ? (
        <div class="monitor-stream-name">
          {tf('loader.stream.streamName', { name: entry.streamName })}
        </div>
      ) : null}
    </article>
  );
}

export function StreamMonitor() {
  return (
    <section class="stream-monitor" aria-label={t('loader.stream.title')}>
      <h2 class="stream-monitor-title">{t('loader.stream.title')}</h2>
      {monitorEntries.value.map((e) => (
        <MonitorCard key={e.id} entry={e} />
      ))}
    </section>
  );
}
