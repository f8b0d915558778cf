// The tables panel: the scope and columns of the draft, the layout, the applied table as a list,
// grouped rows, a pivot or a chart, the exports and the saved tables. The side panel and the
// tables window both show it; the window is larger and may open on the chart.

import { useEffect, useRef, useState } from 'preact/hooks';
import { savedFilters } from '../../data/filter/saved_filters';
import { hasBridge } from '../../platform/ipc';
import { InlinePicker } from '../../platform/ui/InlinePicker';
import { saveBytes, saveText } from '../../platform/saves';
import { t, tf } from '../../translations';
import { clearColorize, colorizeShown } from '../colorize/state';
import { PresetSection } from '../labels/preset_section';
import { Chart, CHART_HEIGHT, CHART_WIDTH } from './Chart';
import {
  addColumn,
  AGGREGATES,
  ATTRIBUTES,
  AXES,
  attrColumn,
  CHART_TYPES,
  countColumn,
  geometryColumn,
  hasAttrColumn,
  LAYOUTS,
  moveColumn,
  removeColumn,
  renameColumn,
  setAggregate,
  setAttrColumn,
  setGroupColumn,
  toggleSort,
  trianglesColumn,
  valueColumn,
  type Aggregate,
  type ChartType,
  type Layout,
  type TableConfig,
} from './config';
import {
  cellText,
  chartData,
  chartFileName,
  GROUP_CAP,
  groupRows,
  pivotTable,
  ROW_CAP,
  shownRows,
  sortedRows,
  type TableData,
} from './engine';
import { chartSvgText, svgToPng } from './exports';
import {
  applied,
  applyDraft,
  applyPreset,
  building,
  clearAll,
  colorizeChart,
  currentPreset,
  draft,
  exportAllPresets,
  exportAs,
  exportMessage,
  exportPreset,
  importPresets,
  openTablesWindow,
  patchDraft,
  pending,
  presets,
  removePreset,
  renamePreset,
  savePreset,
  selectIds,
  table,
  toggleIsolation,
} from './state';

type Patch = (c: TableConfig) => TableConfig;
const edit = (f: Patch) => patchDraft(f(draft.peek()));

/** How many groups the applied table forms (one for an ungrouped, non-empty table). */
export function groupCount(data: TableData | null, config: TableConfig): number {
  if (!data || data.rows.length === 0) return 0;
  return groupRows(data, config).groups.length;
}

function ColumnSelect(props: {
  value: string | null;
  onChange: (id: string | null) => void;
  attr: string;
  none?: boolean;
}) {
  const columns = draft.value.columns;
  return (
    <select
      {...{ [props.attr]: '' }}
      value={props.value ?? ''}
      onChange={(e) => props.onChange(e.currentTarget.value || null)}
    >
      <option value="">{t('tables.none')}</option>
      {columns.map((c) => (
        <option key={c.id} value={c.id}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

function AggSelect(props: { value: Aggregate; onChange: (a: Aggregate) => void; attr?: string }) {
  return (
    <select
      {...(props.attr ? { [props.attr]: '' } : {})}
      value={props.value}
      onChange={(e) => props.onChange(e.currentTarget.value as Aggregate)}
    >
      {AGGREGATES.map((a) => (
        <option key={a} value={a}>
          {a}
        </option>
      ))}
    </select>
  );
}

function ScopeEditor() {
  const c = draft.value;
  const [classes, setClasses] = useState(c.scopeTypes.join(', '));
  useEffect(() => setClasses(c.scopeTypes.join(', ')), [c.scopeTypes.join(',')]);
  return (
    <section class="tbl-scope">
      <label>
        {t('tables.scope')}
        <select
          data-tables-scope
          value={c.scope}
          onChange={(e) =>
            edit((x) => ({ ...x, scope: e.currentTarget.value as 'filter' | 'type' }))
          }
        >
          <option value="filter">{t('tables.scopeFilter')}</option>
          <option value="type">{t('tables.scopeType')}</option>
        </select>
      </label>
      {c.scope === 'filter' ? (
        <select
          data-tables-saved-filter
          value={c.savedFilterId ?? ''}
          onChange={(e) => edit((x) => ({ ...x, savedFilterId: e.currentTarget.value || null }))}
        >
          <option value="">{t('tables.liveFilter')}</option>
          {savedFilters.value.map((f) => (
            <option key={f.id} value={f.id}>
              {f.name}
            </option>
          ))}
        </select>
      ) : (
        <input
          data-tables-classes
          placeholder="IfcWall, IfcSlab"
          value={classes}
          onInput={(e) => setClasses(e.currentTarget.value)}
          onChange={(e) =>
            edit((x) => ({
              ...x,
              scopeTypes: e.currentTarget.value
                .split(/[,;\s]+/)
                .map((s) => s.trim())
                .filter((s) => s !== ''),
            }))
          }
        />
      )}
    </section>
  );
}

/** Several attribute columns at once: a checkbox per attribute, on when the draft shows it. */
function AttributeColumnsPicker() {
  const c = draft.value;
  return (
    <InlinePicker attr="data-inline-multi" kind="button" label={t('tables.attributeColumns')}>
      {() => (
        <div class="tbl-attr-choices">
          {ATTRIBUTES.map((a) => (
            <label key={a.attr} class="inline-picker-option" data-tables-attr-choice={a.attr}>
              <input
                type="checkbox"
                checked={hasAttrColumn(c, a.attr)}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  edit((x) => setAttrColumn(x, a.attr, on));
                }}
              />
              {a.label}
            </label>
          ))}
        </div>
      )}
    </InlinePicker>
  );
}

function ColumnEditor() {
  const c = draft.value;
  const [attr, setAttr] = useState('Name');
  const [set, setSet] = useState('');
  const [name, setName] = useState('');
  return (
    <section class="tbl-columns">
      <h3>{t('tables.columns')}</h3>
      <ol>
        {c.columns.map((col, i) => (
          <li key={col.id} data-tables-column={col.kind}>
            <input
              class="tbl-column-label"
              value={col.label}
              onChange={(e) => edit((x) => renameColumn(x, col.id, e.currentTarget.value))}
            />
            <AggSelect
              value={col.agg ?? (col.kind === 'count' ? 'count' : 'first')}
              onChange={(a) => edit((x) => setAggregate(x, col.id, a))}
            />
            <button
              type="button"
              disabled={i === 0}
              onClick={() => edit((x) => moveColumn(x, col.id, -1))}
            >
              ↑
            </button>
            <button
              type="button"
              disabled={i === c.columns.length - 1}
              onClick={() => edit((x) => moveColumn(x, col.id, 1))}
            >
              ↓
            </button>
            <button
              type="button"
              title={t('tables.remove')}
              onClick={() => edit((x) => removeColumn(x, col.id))}
            >
              ×
            </button>
          </li>
        ))}
      </ol>
      <div class="tbl-add">
        <select data-tables-attr value={attr} onChange={(e) => setAttr(e.currentTarget.value)}>
          {ATTRIBUTES.map((a) => (
            <option key={a.attr} value={a.attr}>
              {a.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          data-tables-add-attr
          onClick={() => edit((x) => addColumn(x, attrColumn(attr)))}
        >
          {t('tables.addAttribute')}
        </button>
        <AttributeColumnsPicker />
      </div>
      <div class="tbl-add">
        <input
          placeholder={t('tables.setName')}
          value={set}
          onInput={(e) => setSet(e.currentTarget.value)}
        />
        <input
          placeholder={t('tables.name')}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button
          type="button"
          disabled={name.trim() === ''}
          onClick={() => edit((x) => addColumn(x, valueColumn('prop', set.trim(), name.trim())))}
        >
          {t('tables.addProperty')}
        </button>
        <button
          type="button"
          disabled={name.trim() === ''}
          onClick={() =>
            edit((x) => addColumn(x, valueColumn('quantity', set.trim(), name.trim())))
          }
        >
          {t('tables.addQuantity')}
        </button>
      </div>
      <div class="tbl-add">
        <button
          type="button"
          data-tables-add-count
          onClick={() => edit((x) => addColumn(x, countColumn()))}
        >
          {t('tables.addCount')}
        </button>
        {AXES.map((a) => (
          <button
            key={a}
            type="button"
            onClick={() => edit((x) => addColumn(x, geometryColumn(a)))}
          >
            {`World ${a}`}
          </button>
        ))}
        <button type="button" onClick={() => edit((x) => addColumn(x, trianglesColumn()))}>
          {t('tables.addTriangles')}
        </button>
      </div>
    </section>
  );
}

/** The grouping columns in order: each can be swapped for another or removed; one more added. */
function GroupByEditor() {
  const c = draft.value;
  const grouping = c.groupByColumns;
  const unused = c.columns.filter((col) => !grouping.includes(col.id));
  return (
    <div class="tbl-group-by" data-tables-group-by>
      <span>{t('tables.groupBy')}</span>
      {grouping.map((id, i) => (
        <span key={id} class="tbl-group-column" data-tables-group-column={i}>
          <select
            value={id}
            onChange={(e) => edit((x) => setGroupColumn(x, i, e.currentTarget.value))}
          >
            {c.columns
              .filter((col) => col.id === id || !grouping.includes(col.id))
              .map((col) => (
                <option key={col.id} value={col.id}>
                  {col.label}
                </option>
              ))}
          </select>
          <button
            type="button"
            title={t('tables.remove')}
            aria-label={t('tables.remove')}
            onClick={() => edit((x) => setGroupColumn(x, i, null))}
          >
            ×
          </button>
        </span>
      ))}
      {unused.length > 0 ? (
        <select
          data-tables-group-add
          aria-label={t('tables.groupByAdd')}
          value=""
          onChange={(e) => {
            const id = e.currentTarget.value;
            if (id) edit((x) => setGroupColumn(x, x.groupByColumns.length, id));
          }}
        >
          <option value="">
            {grouping.length === 0 ? t('tables.none') : t('tables.groupByAdd')}
          </option>
          {unused.map((col) => (
            <option key={col.id} value={col.id}>
              {col.label}
            </option>
          ))}
        </select>
      ) : null}
    </div>
  );
}

function LayoutEditor() {
  const c = draft.value;
  return (
    <section class="tbl-layout">
      <label>
        {t('tables.layout')}
        <select
          data-tables-layout
          value={c.layout}
          onChange={(e) => edit((x) => ({ ...x, layout: e.currentTarget.value as Layout }))}
        >
          {LAYOUTS.map((l) => (
            <option key={l} value={l}>
              {t(`tables.${l}`)}
            </option>
          ))}
        </select>
      </label>
      <GroupByEditor />
      {c.layout === 'pivot' ? (
        <div class="tbl-pivot-config">
          <ColumnSelect
            attr="data-pivot-row"
            value={c.pivot.rowCol}
            onChange={(id) => edit((x) => ({ ...x, pivot: { ...x.pivot, rowCol: id } }))}
          />
          <ColumnSelect
            attr="data-pivot-col"
            value={c.pivot.colCol}
            onChange={(id) => edit((x) => ({ ...x, pivot: { ...x.pivot, colCol: id } }))}
          />
          <ColumnSelect
            attr="data-pivot-value"
            value={c.pivot.valueCol}
            onChange={(id) => edit((x) => ({ ...x, pivot: { ...x.pivot, valueCol: id } }))}
          />
          <AggSelect
            value={c.pivot.agg}
            onChange={(agg) => edit((x) => ({ ...x, pivot: { ...x.pivot, agg } }))}
          />
        </div>
      ) : null}
      <div class="tbl-chart-config">
        <span>{t('tables.chart')}</span>
        <ColumnSelect
          attr="data-chart-category"
          value={c.chart.categoryCol}
          onChange={(id) => edit((x) => ({ ...x, chart: { ...x.chart, categoryCol: id } }))}
        />
        <ColumnSelect
          attr="data-chart-value"
          value={c.chart.valueCol}
          onChange={(id) => edit((x) => ({ ...x, chart: { ...x.chart, valueCol: id } }))}
        />
        <ColumnSelect
          attr="data-chart-series"
          value={c.chart.seriesCol}
          onChange={(id) => edit((x) => ({ ...x, chart: { ...x.chart, seriesCol: id } }))}
        />
        <AggSelect
          value={c.chart.agg}
          onChange={(agg) => edit((x) => ({ ...x, chart: { ...x.chart, agg } }))}
        />
        {CHART_TYPES.map((type) => (
          <button
            key={type}
            type="button"
            data-chart-type={type}
            aria-pressed={c.chartType === type}
            onClick={() => edit((x) => ({ ...x, chartType: type as ChartType }))}
          >
            {t(`tables.${type}`)}
          </button>
        ))}
        <label>
          <input
            type="checkbox"
            checked={c.chartStacked}
            onChange={(e) => edit((x) => ({ ...x, chartStacked: e.currentTarget.checked }))}
          />
          {t('tables.stacked')}
        </label>
      </div>
    </section>
  );
}

function Header({ data, config }: { data: TableData; config: TableConfig }) {
  return (
    <tr>
      {data.columns.map((col) => {
        const sorted = config.sortColId === col.id;
        return (
          <th
            key={col.id}
            class="tbl-sortable"
            aria-sort={sorted ? (config.sortDir === 'asc' ? 'ascending' : 'descending') : 'none'}
            onClick={() => {
              const next = toggleSort(applied.peek(), col.id);
              applied.value = next;
              patchDraft({ ...draft.peek(), sortColId: next.sortColId, sortDir: next.sortDir });
            }}
          >
            {col.label}
            {sorted ? (config.sortDir === 'asc' ? ' ▲' : ' ▼') : ''}
          </th>
        );
      })}
    </tr>
  );
}

function ResultTable({ data, config }: { data: TableData; config: TableConfig }) {
  if (config.layout === 'pivot') {
    const p = pivotTable(data, config);
    if (p)
      return (
        <table class="tbl-result tbl-pivot">
          <thead>
            <tr>
              <th>{data.columns.find((c) => c.id === config.pivot.rowCol)?.label}</th>
              {p.colKeys.map((k) => (
                <th key={k}>{k}</th>
              ))}
              {config.pivot.showRowTotals ? <th>Total</th> : null}
            </tr>
          </thead>
          <tbody>
            {p.rowKeys.map((rk, r) => (
              <tr key={rk}>
                <th>{rk}</th>
                {p.cells[r]!.map((cell, c) => (
                  <td key={c} class="tbl-cell" onClick={() => selectIds(cell.ids)}>
                    {cellText(cell.value)}
                  </td>
                ))}
                {config.pivot.showRowTotals ? (
                  <td class="tbl-total" onClick={() => selectIds(p.rowTotals[r]!.ids)}>
                    {cellText(p.rowTotals[r]!.value)}
                  </td>
                ) : null}
              </tr>
            ))}
            {config.pivot.showColumnTotals ? (
              <tr class="tbl-total-row">
                <th>Total</th>
                {p.colTotals.map((cell, c) => (
                  <td key={c} onClick={() => selectIds(cell.ids)}>
                    {cellText(cell.value)}
                  </td>
                ))}
                {config.pivot.showRowTotals ? <td>{cellText(p.grand.value)}</td> : null}
              </tr>
            ) : null}
          </tbody>
        </table>
      );
  }
  if (config.layout === 'grouped' && config.groupByColumns.length > 0) {
    const g = groupRows(data, config);
    return (
      <>
        {g.groups.length > GROUP_CAP ? (
          <p class="tbl-capped">{tf('tables.cappedGroups', { n: GROUP_CAP })}</p>
        ) : null}
        <table class="tbl-result tbl-grouped">
          <thead>
            <Header data={data} config={config} />
          </thead>
          <tbody>
            {shownRows(g.groups, GROUP_CAP).map((group) => (
              <tr key={group.key} class="tbl-group" onClick={() => selectIds(group.ids)}>
                {group.cells.map((v, i) => (
                  <td key={i}>{cellText(v)}</td>
                ))}
              </tr>
            ))}
            <tr class="tbl-total-row">
              {g.totals.map((v, i) => (
                <td key={i}>{cellText(v)}</td>
              ))}
            </tr>
          </tbody>
        </table>
      </>
    );
  }
  const rows = sortedRows(data, config);
  return (
    <>
      {rows.length > ROW_CAP ? (
        <p class="tbl-capped">{tf('tables.capped', { n: ROW_CAP })}</p>
      ) : null}
      <table class="tbl-result tbl-list">
        <thead>
          <Header data={data} config={config} />
        </thead>
        <tbody>
          {shownRows(rows).map((row) => (
            <tr key={row.id} class="tbl-row" onClick={() => selectIds([row.id])}>
              {row.cells.map((v, i) => (
                <td key={i}>{cellText(v)}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

async function saveChart(svg: SVGSVGElement | null, kind: 'svg' | 'png'): Promise<void> {
  if (!svg) return;
  const config = applied.peek();
  const label = (id: string | null) => config.columns.find((c) => c.id === id)?.label ?? '';
  const base = chartFileName(label(config.chart.categoryCol), label(config.chart.valueCol));
  const box = svg.getBoundingClientRect();
  const width = box.width || CHART_WIDTH;
  const height = box.height || CHART_HEIGHT;
  const text = chartSvgText(svg, width, height);
  try {
    if (kind === 'svg') await saveText(text, `${base}.svg`, 'image/svg+xml');
    else await saveBytes(await svgToPng(text, width, height), `${base}.png`, 'image/png');
  } catch (err) {
    exportMessage.value = tf('tables.exportFailed', {
      error: String((err as Error).message ?? err),
    });
  }
}

/** A preset's name, which its Rename button turns into a box; a refused name stays in the box. */
function PresetName(props: { id: string; name: string; setMessage: (m: string | null) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null)
    return (
      <>
        <span class="tables-preset-label">{props.name}</span>
        <button
          type="button"
          data-tables-rename
          onClick={() => {
            props.setMessage(null);
            setEditing(props.name);
          }}
        >
          {t('tables.rename')}
        </button>
      </>
    );
  const commit = () => {
    const refused = renamePreset(props.id, editing);
    props.setMessage(refused);
    if (refused === null) setEditing(null);
  };
  return (
    <>
      <input
        type="text"
        class="tables-preset-rename"
        aria-label={t('tables.rename')}
        value={editing}
        onInput={(e) => setEditing(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          if (e.key === 'Escape') {
            props.setMessage(null);
            setEditing(null);
          }
        }}
      />
      <button type="button" data-tables-rename-confirm onClick={commit}>
        {t('presets.confirm')}
      </button>
    </>
  );
}

export interface TablesPanelProps {
  /** The tables window: larger, without its own expand button, chart-only in chart mode. */
  windowed?: boolean;
  mode?: string;
}

export function TablesPanel({ windowed = false, mode = 'table' }: TablesPanelProps) {
  const config = applied.value;
  const data = table.value;
  const svgRef = useRef<SVGSVGElement>(null);
  const chart = data ? chartData(data, config) : null;
  const groups = groupCount(data, config);
  const grouped = config.groupByColumns.length > 0;
  const run = (p: Promise<unknown>) =>
    p.catch((err: unknown) => {
      exportMessage.value = tf('tables.exportFailed', {
        error: String((err as Error)?.message ?? err),
      });
    });
  const showTable = !windowed || mode !== 'chart';

  return (
    <div class={windowed ? 'tables-panel tables-panel-window' : 'tables-panel'} data-panel="tables">
      <h2 class="panel-title">{t('dock.tables')}</h2>
      <div class="tbl-toolbar">
        <span class="tbl-result-count">
          {grouped
            ? tf('tables.groups', { count: groups })
            : tf('tables.rows', { count: data?.rows.length ?? 0 })}
        </span>
        <button type="button" data-tables-apply onClick={applyDraft}>
          {t('tables.apply')}
        </button>
        <button
          type="button"
          data-tables-isolate
          disabled={!data || data.rows.length === 0}
          onClick={toggleIsolation}
        >
          {t('tables.isolate')}
        </button>
        <button type="button" onClick={clearAll}>
          {t('tables.clear')}
        </button>
        {!windowed && hasBridge() ? (
          <button type="button" class="tbl-expand" onClick={() => void openTablesWindow()}>
            {t('tables.expand')}
          </button>
        ) : null}
      </div>
      <ScopeEditor />
      <ColumnEditor />
      <LayoutEditor />
      <div
        class="tbl-output"
        data-tables-window
        data-mode={mode}
        data-result-columns={String(config.columns.length)}
        data-draft-columns={String(draft.value.columns.length)}
        data-result-rows={String(data?.rows.length ?? 0)}
        data-result-groups={String(groups)}
        data-building={building.value ? '1' : undefined}
      >
        {pending.value ? <p class="tbl-pending">{t('tables.pending')}</p> : null}
        {data && data.columns.length > 0 && showTable ? (
          <ResultTable data={data} config={config} />
        ) : null}
        {!data || data.columns.length === 0 ? <p class="tbl-empty">{t('tables.empty')}</p> : null}
        {chart ? (
          <div class="tbl-chart-box" data-chart-shown={config.chartType}>
            <Chart
              data={chart}
              type={config.chartType}
              stacked={config.chartStacked}
              svgRef={svgRef}
              onPick={selectIds}
            />
            <button type="button" data-colorize-chart onClick={colorizeChart}>
              {t('tables.colorize')}
            </button>
            {colorizeShown() ? (
              <button type="button" data-clear-colors onClick={clearColorize}>
                {t('color.clear')}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      <div class="tbl-exports">
        <button
          type="button"
          data-tables-export="csv"
          disabled={!data}
          onClick={() => void run(exportAs('csv'))}
        >
          CSV
        </button>
        <button
          type="button"
          data-tables-export="xlsx"
          disabled={!data}
          onClick={() => void run(exportAs('xlsx'))}
        >
          Excel
        </button>
        <button
          type="button"
          data-tables-export="svg"
          disabled={!chart}
          onClick={() => void saveChart(svgRef.current, 'svg')}
        >
          SVG
        </button>
        <button
          type="button"
          data-tables-export="png"
          disabled={!chart}
          onClick={() => void saveChart(svgRef.current, 'png')}
        >
          PNG
        </button>
      </div>
      {exportMessage.value ? (
        <p class="tbl-message" role="status">
          {exportMessage.value}
        </p>
      ) : null}
      <PresetSection
        kind="tables"
        title={t('tables.presets')}
        logTag="saved-tables"
        saveAttr="data-tables-save"
        itemAttr="data-tables-preset"
        presets={presets.value}
        showSave={draft.value.columns.length > 0}
        nameClass="tables-preset-name"
        save={(name) => (savePreset(name) ? t('tables.saved') : null)}
        itemClass={(p) => (p.id === currentPreset.value ? 'current' : undefined)}
        renderItem={(p, setMessage) => (
          <>
            <PresetName id={p.id} name={p.name} setMessage={setMessage} />
            <button type="button" onClick={() => applyPreset(p.id)}>
              {t('tables.load')}
            </button>
          </>
        )}
        exportOne={exportPreset}
        exportAll={exportAllPresets}
        remove={removePreset}
        importText={importPresets}
      />
    </div>
  );
}
