// The "IDS Validation" side panel: load a file and see its audit, run the check over the loaded
// models, read the results per specification and element, switch the view's colouring and
// isolation, and export the report. IDS texts and model values are shown as text only.

import { useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import type { ReportSpec } from '../../data/ids/report';
import type { IdsEditor } from './editor';
import { IdsEditorView } from './IdsEditorView';
import type { IdsStore, ResultFilter } from './store';

export interface IdsPanelProps {
  store: IdsStore;
  modelCount: number;
  /** Selects an element by global id when its row is clicked. */
  select?: (globalId: number) => void;
  /** The editor mode, where the page offers one. */
  editor?: IdsEditor;
  download?: (xml: string, fileName: string) => void;
}

function Audit(props: { store: IdsStore }) {
  const audit = props.store.audit.value;
  if (!audit) return null;
  const errors = audit.issues.filter((i) => i.severity === 'error').length;
  const warnings = audit.issues.length - errors;
  return (
    <section class="ids-audit" data-audit-status={audit.status}>
      <p class="ids-audit-head">
        {audit.issues.length === 0
          ? t('ids.auditValid')
          : tf('ids.auditIssues', { errors, warnings })}
      </p>
      <ul class="ids-issues">
        {audit.issues.map((i, n) => (
          <li key={n} class={`ids-issue ids-issue-${i.severity}`} data-code={i.code}>
            <span class="ids-issue-severity">{i.severity}</span>{' '}
            <span class="ids-issue-message">{i.message}</span> <code>{i.code}</code>
            {i.line !== undefined ? (
              <span class="ids-issue-line"> {tf('ids.line', { line: i.line })}</span>
            ) : null}
          </li>
        ))}
      </ul>
      {audit.notChecked.length ? (
        <p class="ids-note">{tf('ids.notChecked', { codes: audit.notChecked.join(', ') })}</p>
      ) : null}
    </section>
  );
}

function Spec(props: {
  spec: ReportSpec;
  filter: ResultFilter;
  select?: ((id: number) => void) | undefined;
}) {
  const { spec, filter } = props;
  const [open, setOpen] = useState(spec.status === 'fail');
  const rows = spec.entities.filter((e) => filter === 'all' || (filter === 'passed') === e.passed);
  return (
    <li class={`ids-spec ids-spec-${spec.status}`} data-spec-id={spec.id}>
      <button
        type="button"
        class="ids-spec-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span class={`ids-badge ids-badge-${spec.status}`}>{t(`ids.status.${spec.status}`)}</span>{' '}
        {spec.name}{' '}
        <span class="ids-spec-counts">
          {tf('ids.counts', { passed: spec.passed, total: spec.total })}
        </span>
      </button>
      {open ? (
        <div class="ids-spec-body">
          {spec.description ? <p class="ids-spec-description">{spec.description}</p> : null}
          <p class="ids-spec-cardinality">{spec.cardinalityMessage}</p>
          <ul class="ids-entities">
            {rows.map((e) => (
              <li
                key={`${e.modelId}:${e.expressId}`}
                class={e.passed ? 'ids-entity ids-entity-pass' : 'ids-entity ids-entity-fail'}
                data-global-id={e.globalId}
                onClick={() => props.select?.(e.globalId)}
              >
                <span class="ids-entity-class">{e.ifcClass}</span>{' '}
                <span class="ids-entity-name">{e.name || `#${e.expressId}`}</span>
                <span class="ids-entity-details">
                  {e.passed ? t('ids.allPassed') : e.failures.join('; ')}
                </span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </li>
  );
}

export function IdsPanel(props: IdsPanelProps) {
  const { store } = props;
  const report = store.report.value;
  const filter = store.filter.value;
  const onFile = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    await store.loadFile(file.name, new Uint8Array(await file.arrayBuffer()));
    input.value = '';
  };
  const s = report?.summary;
  const editor = props.editor;
  const modes = editor ? (
    <div class="ids-modes">
      <button
        type="button"
        class="ids-mode-validate"
        aria-pressed={editor.mode.value === 'validate'}
        onClick={() => (editor.mode.value = 'validate')}
      >
        {t('ids.modeValidate')}
      </button>
      <button
        type="button"
        class="ids-mode-edit"
        aria-pressed={editor.mode.value === 'edit'}
        onClick={() => (editor.mode.value = 'edit')}
      >
        {t('ids.modeEdit')}
      </button>
    </div>
  ) : null;
  if (editor && editor.mode.value === 'edit')
    return (
      <div class="ids-panel" data-panel-body="ids">
        <h2 class="ids-title">{t('ids.title')}</h2>
        {modes}
        <button type="button" class="ids-new" onClick={() => editor.reset()}>
          {t('ids.newIds')}
        </button>
        <IdsEditorView
          editor={editor}
          onValidateNow={() => void editor.validateNow(store, props.modelCount)}
          onDownload={(xml, name) => props.download?.(xml, name)}
        />
        {store.loadError.value ? (
          <p class="ids-error ids-load-error">{store.loadError.value}</p>
        ) : null}
      </div>
    );
  return (
    <div class="ids-panel" data-panel-body="ids">
      <h2 class="ids-title">{t('ids.title')}</h2>
      {modes}
      <div class="ids-load">
        <label class="ids-load-button">
          {t('ids.load')}
          <input type="file" accept=".ids,.xml" onChange={onFile} />
        </label>
        {store.document.value ? (
          <button type="button" class="ids-clear" onClick={() => store.clear()}>
            {t('ids.clear')}
          </button>
        ) : null}
        {editor && store.document.value ? (
          <button
            type="button"
            class="ids-edit-loaded"
            onClick={() => editor.edit(store.document.value!)}
          >
            {t('ids.editLoaded')}
          </button>
        ) : null}
      </div>
      {store.loadError.value ? (
        <p class="ids-error ids-load-error">{store.loadError.value}</p>
      ) : null}
      {store.document.value ? (
        <p class="ids-document">
          {store.document.value.info.title}
          {store.fileName.value ? <span class="ids-file"> ({store.fileName.value})</span> : null}
        </p>
      ) : (
        <p class="ids-note">{t('ids.noDocument')}</p>
      )}
      <Audit store={store} />
      <div class="ids-run">
        {store.running.value ? (
          <>
            <span class="ids-progress">{tf('ids.running', { percent: store.progress.value })}</span>
            <button type="button" class="ids-cancel" onClick={() => store.cancel()}>
              {t('ids.cancel')}
            </button>
          </>
        ) : (
          <button
            type="button"
            class="ids-validate"
            disabled={!store.document.value || props.modelCount === 0 || store.auditBlocks.value}
            onClick={() => void store.validate()}
          >
            {t('ids.validate')}
          </button>
        )}
      </div>
      {store.runError.value ? <p class="ids-error ids-run-error">{store.runError.value}</p> : null}
      {report && s ? (
        <section class="ids-results">
          <p class="ids-summary">
            {tf('ids.summary', {
              checked: s.totalEntities,
              passed: s.passedEntities,
              failed: s.failedEntities,
              rate: s.passRate,
            })}
          </p>
          {store.reportStale.value ? <p class="ids-note ids-stale">{t('ids.stale')}</p> : null}
          {store.withEdits.value ? <p class="ids-note">{t('ids.withEdits')}</p> : null}
          <div class="ids-view">
            {(['all', 'passed', 'failed'] as const).map((f) => (
              <button
                key={f}
                type="button"
                class={f === filter ? 'ids-filter active' : 'ids-filter'}
                aria-pressed={f === filter}
                onClick={() => store.setFilter(f)}
              >
                {t(`ids.filter${f[0]!.toUpperCase()}${f.slice(1)}`)}
              </button>
            ))}
            <label>
              <input
                type="checkbox"
                checked={store.colorize.value}
                onChange={() => store.toggleColorize()}
              />{' '}
              {t('ids.colorize')}
            </label>
            <label>
              <input
                type="checkbox"
                checked={store.showAll.value}
                onChange={() => store.toggleShowAll()}
              />{' '}
              {t('ids.showAll')}
            </label>
          </div>
          <ul class="ids-specs">
            {report.specs.map((spec) => (
              <Spec key={spec.id} spec={spec} filter={filter} select={props.select} />
            ))}
          </ul>
          <div class="ids-exports">
            <button type="button" class="ids-export-json" onClick={() => void store.exportJson()}>
              {t('ids.exportJson')}
            </button>
            <button type="button" class="ids-export-html" onClick={() => void store.exportHtml()}>
              {t('ids.exportHtml')}
            </button>
            <button type="button" class="ids-export-bcf" onClick={() => void store.exportBcf()}>
              {t('ids.exportBcf')}
            </button>
          </div>
          {store.exportError.value ? (
            <p class="ids-error ids-export-error">{store.exportError.value}</p>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
