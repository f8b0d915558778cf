// "Structure editor": one bulk operation over the elements of a scope, applied as one undo step.

import { useEffect, useState } from 'preact/hooks';
import { editStore } from '../../data/edit_store';
import { savedFilters } from '../../data/filter/saved_filters';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels } from '../../data/sync/models';
import { selection } from '../../data/stores/selection';
import { t, tf } from '../../translations';
import {
  COPY_TARGETS,
  MATCH_FIELDS,
  OPERATION_GROUPS,
  QUANTITY_KINDS,
  suggestions,
  VALUE_TYPES,
  type OperationId,
  type OperationInput,
} from './operations';
import {
  applyStructure,
  patchInput,
  patchStructure,
  scopeTargets,
  structureState,
  type Scope,
} from './state';
import { readTableFile } from './table_files';

/** Operations the panel offers: simplification needs the viewer's own session. */
export const HIDDEN_OPERATIONS: ReadonlySet<OperationId> = new Set(['demesh']);

function Field(props: {
  label: string;
  name: string;
  value: string;
  list?: string | undefined;
  placeholder?: string | undefined;
  onInput: (v: string) => void;
}) {
  return (
    <label class="structure-field">
      {props.label}
      <input
        type="text"
        data-structure-field={props.name}
        value={props.value}
        list={props.list}
        placeholder={props.placeholder}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    </label>
  );
}

function Choice<T extends string>(props: {
  label: string;
  name: string;
  value: T;
  options: readonly T[];
  text: (v: T) => string;
  onChange: (v: T) => void;
}) {
  return (
    <label class="structure-field">
      {props.label}
      <select
        data-structure-field={props.name}
        value={props.value}
        onChange={(e) => props.onChange(e.currentTarget.value as T)}
      >
        {props.options.map((o) => (
          <option key={o} value={o}>
            {props.text(o)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function resultText(count: number): string {
  return `${t('structure.edited')} ${count}`;
}

function OperationFields(props: { input: OperationInput; sets: Map<string, Map<string, string>> }) {
  const { input, sets } = props;
  const props_ = [...(sets.get(input.pset.trim())?.keys() ?? [])];
  const setField = (name: keyof OperationInput, label: string, list?: string) => (
    <Field
      label={t(label)}
      name={name}
      value={String(input[name] ?? '')}
      list={list}
      onInput={(v) => patchInput({ [name]: v } as Partial<OperationInput>)}
    />
  );
  const valueType = (
    <Choice
      label={t('structure.type')}
      name="valueType"
      value={input.valueType}
      options={VALUE_TYPES}
      text={(v) => t(`structure.valueType.${v}`)}
      onChange={(v) => patchInput({ valueType: v })}
    />
  );
  const lists = (
    <>
      <datalist id="structure-sets">
        {[...sets.keys()].map((k) => (
          <option key={k} value={k} />
        ))}
      </datalist>
      <datalist id="structure-props">
        {props_.map((k) => (
          <option key={k} value={k} />
        ))}
      </datalist>
    </>
  );
  switch (input.op) {
    case 'addProp':
      return (
        <>
          {lists}
          {setField('pset', 'structure.pset', 'structure-sets')}
          {setField('prop', 'structure.prop', 'structure-props')}
          {setField('value', 'structure.value')}
          {valueType}
        </>
      );
    case 'changeType':
    case 'deleteProp':
      return (
        <>
          {lists}
          {setField('pset', 'structure.pset', 'structure-sets')}
          {setField('prop', 'structure.prop', 'structure-props')}
          {input.op === 'changeType' && valueType}
        </>
      );
    case 'renameProp':
      return (
        <>
          {lists}
          {setField('pset', 'structure.pset', 'structure-sets')}
          {setField('prop', 'structure.prop', 'structure-props')}
          {setField('newProp', 'structure.newProp')}
        </>
      );
    case 'copyField':
      return (
        <>
          {lists}
          {setField('copySourceSet', 'structure.sourceSet', 'structure-sets')}
          {setField('copySourceProp', 'structure.sourceProp')}
          <Choice
            label={t('structure.copyInto')}
            name="copyTarget"
            value={input.copyTarget}
            options={COPY_TARGETS}
            text={(v) => t(`structure.copyTarget.${v}`)}
            onChange={(v) => patchInput({ copyTarget: v })}
          />
          {input.copyTarget === 'property' && setField('copyTargetSet', 'structure.targetSet')}
          {input.copyTarget === 'property' && setField('copyTargetProp', 'structure.targetProp')}
        </>
      );
    case 'mapTable':
      return <MapTableFields input={input} />;
    case 'addPset':
      return (
        <>
          {setField('pset', 'structure.pset')}
          {setField('prop', 'structure.prop')}
          {setField('value', 'structure.value')}
          {valueType}
        </>
      );
    case 'deletePset':
      return (
        <>
          {lists}
          {setField('pset', 'structure.pset', 'structure-sets')}
        </>
      );
    case 'renamePset':
      return (
        <>
          {lists}
          {setField('pset', 'structure.pset', 'structure-sets')}
          {setField('newPset', 'structure.newPset')}
        </>
      );
    case 'addQuantity':
      return (
        <>
          {setField('pset', 'structure.pset')}
          {setField('prop', 'structure.quantity')}
          {setField('value', 'structure.value')}
          <Choice
            label={t('structure.quantityKind')}
            name="quantityKind"
            value={input.quantityKind}
            options={QUANTITY_KINDS}
            text={(v) => t(`structure.kind.${v}`)}
            onChange={(v) => patchInput({ quantityKind: v })}
          />
        </>
      );
    case 'computeQto':
      return (
        <label class="structure-check">
          <input
            type="checkbox"
            data-structure-field="overwrite"
            checked={structureState.value.overwrite}
            onChange={(e) => patchStructure({ overwrite: e.currentTarget.checked })}
          />
          {t('structure.overwrite')}
        </label>
      );
    case 'retype':
      return setField('newClass', 'structure.newClass');
    default:
      return null;
  }
}

function MapTableFields(props: { input: OperationInput }) {
  const { input } = props;
  const headers = input.table?.headers ?? [];
  const load = async (file: File | undefined) => {
    if (!file) return;
    try {
      const table = await readTableFile(file);
      const matchColumn = table.headers.includes(input.matchColumn)
        ? input.matchColumn
        : (table.headers[0] ?? '');
      patchInput({ table, matchColumn });
      patchStructure({ error: null });
    } catch {
      patchInput({ table: null });
      patchStructure({ error: 'tableParse' });
    }
  };
  return (
    <>
      <label class="structure-field">
        {t('structure.tableFile')}
        <input
          type="file"
          data-structure-table
          accept=".csv,.xlsx,text/csv"
          onChange={(e) => void load(e.currentTarget.files?.[0])}
        />
      </label>
      {input.table && (
        <p class="structure-table-name">
          {input.table.fileName} · {tf('structure.rows', { n: input.table.rows.length })}
        </p>
      )}
      <Choice
        label={t('structure.matchColumn')}
        name="matchColumn"
        value={input.matchColumn}
        options={headers}
        text={(v) => v}
        onChange={(v) => patchInput({ matchColumn: v })}
      />
      <Choice
        label={t('structure.matchAgainst')}
        name="matchField"
        value={input.matchField}
        options={MATCH_FIELDS}
        text={(v) => t(`structure.matchField.${v}`)}
        onChange={(v) => patchInput({ matchField: v })}
      />
      {input.matchField === 'property' && (
        <>
          <Field
            label={t('structure.matchSet')}
            name="matchSet"
            value={input.matchSet}
            onInput={(v) => patchInput({ matchSet: v })}
          />
          <Field
            label={t('structure.matchProp')}
            name="matchProp"
            value={input.matchProp}
            onInput={(v) => patchInput({ matchProp: v })}
          />
        </>
      )}
      {input.mappings.map((m, i) => {
        const edit = (next: Partial<typeof m>) =>
          patchInput({
            mappings: input.mappings.map((x, k) => (k === i ? { ...x, ...next } : x)),
          });
        return (
          <div class="structure-mapping" key={i} data-structure-mapping={i}>
            <Choice
              label={t('structure.column')}
              name="mapColumn"
              value={m.column}
              options={['', ...headers]}
              text={(v) => v}
              onChange={(v) => edit({ column: v })}
            />
            <Field
              label={t('structure.pset')}
              name="mapSet"
              value={m.set}
              onInput={(v) => edit({ set: v })}
            />
            <Field
              label={t('structure.prop')}
              name="mapProp"
              value={m.property}
              onInput={(v) => edit({ property: v })}
            />
            {input.mappings.length > 1 && (
              <button
                type="button"
                onClick={() => patchInput({ mappings: input.mappings.filter((_, k) => k !== i) })}
              >
                {t('structure.removeMapping')}
              </button>
            )}
          </div>
        );
      })}
      <button
        type="button"
        data-structure-add-mapping
        onClick={() =>
          patchInput({ mappings: [...input.mappings, { column: '', set: '', property: '' }] })
        }
      >
        {t('structure.addMapping')}
      </button>
    </>
  );
}

export function StructurePanel() {
  const s = structureState.value;
  const models = pageModels.value;
  const sel = selection.value;
  const current = filterResult.value.ids;
  void editStore.version.value;
  const [targets, setTargets] = useState<number[]>([]);
  useEffect(() => {
    let live = true;
    scopeTargets(s, models, sel, current)
      .then((ids) => live && setTargets(ids))
      .catch(() => live && setTargets([]));
    return () => {
      live = false;
    };
  }, [s.scope, s.types.join('|'), s.filterId, models, sel, current]);
  const sets = suggestions(targets, models, editStore) as Map<string, Map<string, string>>;

  return (
    <div class="structure-panel" data-panel="structure">
      <h2 class="panel-title">{t('structure.title')}</h2>
      <p class="structure-note">{t('structure.note')}</p>
      <Choice<Scope>
        label={t('structure.scope')}
        name="scope"
        value={s.scope}
        options={['type', 'filter', 'selected']}
        text={(v) =>
          t(
            v === 'type'
              ? 'structure.scopeType'
              : v === 'filter'
                ? 'structure.scopeFilter'
                : 'structure.scopeSelected',
          )
        }
        onChange={(v) => patchStructure({ scope: v })}
      />
      {s.scope === 'type' && (
        <Field
          label={t('structure.types')}
          name="types"
          value={s.types.join(', ')}
          placeholder={t('structure.typesHint')}
          onInput={(v) => patchStructure({ types: v.split(/[\s,;]+/).filter((x) => x !== '') })}
        />
      )}
      {s.scope === 'filter' && (
        <label class="structure-field">
          {t('structure.scopeFilter')}
          <select
            data-structure-field="filterId"
            value={s.filterId ?? ''}
            onChange={(e) => patchStructure({ filterId: e.currentTarget.value || null })}
          >
            <option value="">{t('structure.currentFilter')}</option>
            {savedFilters.value.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <p class="structure-count" data-structure-count>
        {s.scope === 'type' && s.types.length === 0
          ? t('structure.pickTypes')
          : `${targets.length} ${t('structure.targetElements')}`}
      </p>
      <label class="structure-field">
        {t('structure.operation')}
        <select
          data-structure-field="op"
          value={s.input.op}
          onChange={(e) => patchInput({ op: e.currentTarget.value as OperationId })}
        >
          {OPERATION_GROUPS.map((g) => (
            <optgroup key={g.group} label={t(`structure.group.${g.group}`)}>
              {g.ops
                .filter((op) => !HIDDEN_OPERATIONS.has(op))
                .map((op) => (
                  <option key={op} value={op}>
                    {t(`structure.op.${op}`)}
                  </option>
                ))}
            </optgroup>
          ))}
        </select>
      </label>
      <OperationFields input={s.input} sets={sets} />
      <button
        type="button"
        data-structure-apply
        disabled={s.busy}
        onClick={() => void applyStructure()}
      >
        {s.busy ? t('structure.applying') : t('structure.apply')}
      </button>
      {s.progress && (
        <p class="structure-progress">{tf('structure.progress', { ...s.progress })}</p>
      )}
      {s.error && (
        <p class="structure-error" role="alert" data-structure-error={s.error}>
          {t(`structure.error.${s.error}`)}
        </p>
      )}
      {s.failure && (
        <p class="structure-error" role="alert" data-structure-failure>
          {s.failure}
        </p>
      )}
      {s.result && (
        <p class="structure-result" role="status" data-structure-result>
          {resultText(s.result.count)}
          {s.result.op === 'explode' &&
            ` · ${tf('structure.explodeResult', {
              parts: s.result.parts ?? 0,
              removed: s.result.removed ?? 0,
              skipped: s.result.skipped ?? 0,
            })}`}
        </p>
      )}
      {s.report && (
        <div class="structure-report" data-structure-report>
          <p>
            {tf('structure.qtoReport', { elements: s.report.elements, values: s.report.values })}
          </p>
          <p>
            {tf('structure.qtoCounts', {
              unsupported: s.report.classNotSupported,
              none: s.report.noGeometry,
              open: s.report.openMesh,
            })}
          </p>
          {[...s.report.totals].map(([set, values]) => (
            <p key={set} class="structure-total">
              {set}: {[...values].map(([name, v]) => `${name} ${Number(v.toFixed(3))}`).join(', ')}
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
