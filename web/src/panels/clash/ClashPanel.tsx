// The clash panel: the sections and the pair matrix, running it (or the duplicate scan), and the
// clash list, whose rows focus the viewer on a clash. Every name from a model shows as text.

import { useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import type { PageModel } from '../../data/sync/models';
import type { SavedFilter } from '../../data/filter/saved_filters';
import { visibleClashes } from './list';
import {
  clearMatrix,
  createDefaultSections,
  createSection,
  deleteSection,
  pairOf,
  setPairSeverity,
} from './matrix';
import { ClashSettingsView } from './settings_view';
import type { ReviewParts } from './review_parts';
import type { ClashStore } from './store';
import type { ClashRecord, PairSeverity, ReviewStatus, SectionSource, SortOrder } from './types';
import { PAIR_SEVERITIES, pairKey } from './types';

export interface ClashPanelProps {
  store: ClashStore;
  models: readonly PageModel[];
  filters: readonly SavedFilter[];
  run(pair?: string): void;
  runDuplicates(): void;
  cancel(): void;
  focus(clash: ClashRecord): void;
  clearFocus(): void;
  /** Selects one side's element of a clash. */
  selectSide?(clash: ClashRecord, side: 'a' | 'b'): void;
  reviewOf?: (c: ClashRecord) => ReviewStatus;
  /** Reviews, revisions and reports. */
  review?: ReviewParts;
}

const SOURCES: readonly SectionSource[] = ['types', 'filter', 'model', 'tag'];
const ORDERS: readonly SortOrder[] = ['severity', 'depth', 'distance'];
/** Rows drawn at once; the list grows as it is scrolled to its end. */
const PAGE = 200;

function SectionForm(props: {
  store: ClashStore;
  models: readonly PageModel[];
  filters: readonly SavedFilter[];
}) {
  const [name, setName] = useState('');
  const [source, setSource] = useState<SectionSource>('types');
  const [selector, setSelector] = useState('');
  const [choice, setChoice] = useState('');
  const [error, setError] = useState<string | null>(null);
  const add = (e: Event) => {
    e.preventDefault();
    const model = props.models.find((m) => m.id === choice);
    const r = createSection(props.store, {
      name,
      source,
      selector,
      ...(source === 'filter' && choice ? { filterId: choice } : {}),
      ...(source === 'model' && model ? { modelId: model.id, modelName: model.name } : {}),
      ...(source === 'tag' ? { tag: choice } : {}),
    });
    if (!r.ok) return setError(r.message);
    setError(null);
    setName('');
    setSelector('');
    setChoice('');
  };
  return (
    <form class="clash-section-form" onSubmit={add}>
      <input
        class="clash-section-name"
        type="text"
        aria-label={t('clash.ui.sectionName')}
        placeholder={t('clash.ui.sectionName')}
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
      />
      <select
        class="clash-section-source"
        aria-label={t('clash.ui.source')}
        value={source}
        onChange={(e) => {
          setSource(e.currentTarget.value as SectionSource);
          setChoice('');
        }}
      >
        {SOURCES.map((s) => (
          <option key={s} value={s}>
            {t(`clash.sourceName.${s}`)}
          </option>
        ))}
      </select>
      {source === 'types' && (
        <input
          class="clash-section-selector"
          type="text"
          aria-label={t('clash.ui.selector')}
          placeholder="IfcWall|IfcSlab"
          value={selector}
          onInput={(e) => setSelector(e.currentTarget.value)}
        />
      )}
      {(source === 'model' || source === 'filter') && (
        <select
          class="clash-section-choice"
          aria-label={t(source === 'model' ? 'clash.ui.model' : 'clash.ui.filter')}
          value={choice}
          onChange={(e) => setChoice(e.currentTarget.value)}
        >
          <option value="">{t('clash.ui.choose')}</option>
          {source === 'model'
            ? props.models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                </option>
              ))
            : props.filters.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.name}
                </option>
              ))}
        </select>
      )}
      {source === 'tag' && (
        <input
          class="clash-section-tag"
          type="text"
          aria-label={t('clash.ui.tag')}
          value={choice}
          onInput={(e) => setChoice(e.currentTarget.value)}
        />
      )}
      <button type="submit" class="clash-section-add">
        {t('clash.ui.add')}
      </button>
      {error && (
        <div class="clash-error" role="alert">
          {error}
        </div>
      )}
    </form>
  );
}

function MatrixGrid(props: { store: ClashStore; run(pair: string): void }) {
  const m = props.store.matrix.value;
  if (m.sections.length === 0) return null;
  return (
    <table class="clash-matrix">
      <thead>
        <tr>
          <th />
          {m.sections.map((s) => (
            <th key={s.id} scope="col">
              {s.name}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {m.sections.map((row, i) => (
          <tr key={row.id}>
            <th scope="row">{row.name}</th>
            {m.sections.map((col, j) => {
              if (j < i) return <td key={col.id} />;
              const p = pairOf(m, row.id, col.id);
              const key = pairKey(row.id, col.id);
              return (
                <td key={col.id} class={`clash-cell clash-sev-${p.severity}`}>
                  <select
                    class="clash-pair-severity"
                    data-pair={key}
                    aria-label={`${row.name} × ${col.name}`}
                    value={p.severity}
                    onChange={(e) =>
                      setPairSeverity(
                        props.store,
                        row.id,
                        col.id,
                        e.currentTarget.value as PairSeverity,
                      )
                    }
                  >
                    {PAIR_SEVERITIES.map((s) => (
                      <option key={s} value={s}>
                        {t(`clash.severity.${s}`)}
                      </option>
                    ))}
                  </select>
                  {p.severity !== 'off' && (
                    <button
                      type="button"
                      class="clash-run-pair"
                      data-pair={key}
                      title={t('clash.ui.runPair')}
                      aria-label={t('clash.ui.runPair')}
                      onClick={() => props.run(key)}
                    >
                      ▶
                    </button>
                  )}
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function ClashRow(props: {
  clash: ClashRecord;
  selected: boolean;
  onFocus(): void;
  onSide?: (side: 'a' | 'b') => void;
}) {
  const c = props.clash;
  const side = (s: ClashRecord['a']) => `${s.tag}${s.name ? ` (${s.name})` : ''}`;
  return (
    <li
      class={props.selected ? 'clash-row selected' : 'clash-row'}
      data-clash-id={c.id}
      data-severity={c.severity}
      data-status={c.status}
    >
      <button
        type="button"
        class="clash-row-focus"
        aria-pressed={props.selected}
        onClick={props.onFocus}
      >
        <span class={`clash-badge clash-sev-${c.severity}`}>
          {t(`clash.severity.${c.severity}`)}
        </span>{' '}
        <span class="clash-side clash-side-a">{side(c.a)}</span>
        {' ↔ '}
        <span class="clash-side clash-side-b">{side(c.b)}</span>{' '}
        <span class="clash-status">{t(`clash.status.${c.status}`)}</span>{' '}
        <span class="clash-distance">{c.distance.toFixed(3)} m</span>
      </button>
      {props.selected && props.onSide && (
        <span class="clash-row-sides">
          <button type="button" class="clash-select-a" onClick={() => props.onSide!('a')}>
            {t('clash.ui.sideA')}
          </button>
          <button type="button" class="clash-select-b" onClick={() => props.onSide!('b')}>
            {t('clash.ui.sideB')}
          </button>
        </span>
      )}
    </li>
  );
}

export function ClashPanel(props: ClashPanelProps) {
  const { store } = props;
  const [shown, setShown] = useState(PAGE);
  if (props.models.length === 0)
    return (
      <div class="clash-panel">
        <h2>{t('clash.title')}</h2>
        <p class="clash-empty">{t('clash.ui.noModel')}</p>
      </div>
    );
  const m = store.matrix.value;
  const result = store.result.value;
  const progress = store.progress.value;
  const running = store.running.value;
  const settings = store.settings.value;
  const reviewOf = props.reviewOf ?? props.review?.reviewOf;
  const list = result
    ? visibleClashes(props.review ? props.review.listOf(result) : result.clashes, {
        order: store.sort.value,
        hideTouching: store.hideTouching.value,
        statuses: store.statusFilter.value,
        ...(reviewOf ? { reviewOf } : {}),
        depthFloor: Math.max(settings.minDepth, settings.tolerance),
      })
    : [];
  const selected = store.selectedId.value;
  const focused = selected === null ? undefined : list.find((c) => c.id === selected);
  return (
    <div class="clash-panel">
      <h2>{t('clash.title')}</h2>
      <section class="clash-sections">
        <h3>{t('clash.ui.sections')}</h3>
        <ul class="clash-section-list">
          {m.sections.map((s) => (
            <li key={s.id} class="clash-section" data-section-id={s.id}>
              <span class="clash-section-label">{s.name}</span>{' '}
              <span class="clash-section-what">
                {s.source === 'types' ? s.selector : t(`clash.sourceName.${s.source}`)}
              </span>
              <button
                type="button"
                class="clash-section-delete"
                aria-label={`${t('clash.ui.delete')} ${s.name}`}
                onClick={() => deleteSection(store, s.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        <SectionForm store={store} models={props.models} filters={props.filters} />
        <div class="clash-matrix-actions">
          <button type="button" class="clash-defaults" onClick={() => createDefaultSections(store)}>
            {t('clash.ui.defaults')}
          </button>
          <button type="button" class="clash-clear" onClick={() => clearMatrix(store)}>
            {t('clash.ui.clear')}
          </button>
        </div>
      </section>
      <MatrixGrid store={store} run={(p) => props.run(p)} />
      <ClashSettingsView store={store} />
      <div class="clash-run-row">
        {running ? (
          <button type="button" class="clash-cancel" onClick={props.cancel}>
            {t('clash.ui.cancel')}
          </button>
        ) : (
          <>
            <button type="button" class="clash-run" onClick={() => props.run()}>
              {t('clash.ui.run')}
            </button>
            <button type="button" class="clash-duplicates" onClick={props.runDuplicates}>
              {t('clash.ui.duplicates')}
            </button>
          </>
        )}
        {progress && (
          <span class="clash-progress">
            {tf('clash.ui.running', {
              rule: store.ruleNames.value[progress.rule] ?? progress.rule,
            })}
          </span>
        )}
      </div>
      {store.error.value && (
        <div class="clash-error" role="alert">
          {store.error.value}
        </div>
      )}
      {store.notice.value && <div class="clash-notice">{store.notice.value}</div>}
      {props.review?.reportBar(list)}
      {result && (
        <section class="clash-results">
          <div class="clash-list-head">
            <span class="clash-count">{tf('clash.ui.results', { n: list.length })}</span>
            <select
              class="clash-sort"
              aria-label={t('clash.ui.sort')}
              value={store.sort.value}
              onChange={(e) => (store.sort.value = e.currentTarget.value as SortOrder)}
            >
              {ORDERS.map((o) => (
                <option key={o} value={o}>
                  {t(`clash.sortBy.${o}`)}
                </option>
              ))}
            </select>
            <label class="clash-hide-touching">
              <input
                type="checkbox"
                checked={store.hideTouching.value}
                onChange={(e) => (store.hideTouching.value = e.currentTarget.checked)}
              />
              {t('clash.ui.hideTouching')}
            </label>
            <button
              type="button"
              class="clash-clear-focus"
              disabled={selected === null}
              onClick={props.clearFocus}
            >
              {t('clash.ui.clearHighlight')}
            </button>
          </div>
          {list.length === 0 ? (
            <p class="clash-empty">{t('clash.ui.noClashes')}</p>
          ) : (
            <ul
              class="clash-list"
              onScroll={(e) => {
                const el = e.currentTarget;
                if (el.scrollTop + el.clientHeight >= el.scrollHeight - 40 && shown < list.length)
                  setShown(shown + PAGE);
              }}
            >
              {list.slice(0, shown).map((c) => (
                <ClashRow
                  key={c.id}
                  clash={c}
                  selected={c.id === selected}
                  onFocus={() => props.focus(c)}
                  {...(props.selectSide
                    ? { onSide: (side: 'a' | 'b') => props.selectSide!(c, side) }
                    : {})}
                />
              ))}
            </ul>
          )}
          {focused && props.review?.reviewBox(focused)}
        </section>
      )}
    </div>
  );
}
