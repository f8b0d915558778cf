// One rule row of the filter panel: the fields of its kind. Values are taken as typed; a number
// field left empty holds NaN, which the run rejects as an invalid rule instead of reading it as 0.

import {
  CLASSIFICATION_OPS,
  DIMENSION_MEASURES,
  IDS_STATUSES,
  NUMERIC_OPS,
  PROPERTY_OPS,
  SET_OPS,
  TEXT_OPS,
  WORLD_AXES,
  type FilterRule,
} from '../../data/filter/rules';
import { t } from '../../translations';
import { kindLabel, opLabel } from './describe';

export interface PickerData {
  /** Class names to offer, abstract families first. */
  classes: string[];
  storeys: string[];
  /** Property-set name → property names (native catalogue; empty otherwise). */
  propertySets: Map<string, Set<string>>;
  quantitySets: Map<string, Set<string>>;
}

type Change = (rule: FilterRule) => void;

const inputValue = (e: Event) => (e.currentTarget as HTMLInputElement | HTMLSelectElement).value;

function OpSelect(props: {
  ops: readonly string[];
  value: string;
  onChange: (op: string) => void;
}) {
  return (
    <select
      class="filter-op"
      aria-label={t('filter.operator')}
      value={props.value}
      onChange={(e) => props.onChange(inputValue(e))}
    >
      {props.ops.map((op) => (
        <option key={op} value={op}>
          {opLabel(op)}
        </option>
      ))}
    </select>
  );
}

function MultiPick(props: {
  label: string;
  options: string[];
  values: string[];
  onChange: (values: string[]) => void;
}) {
  const options = [...new Set([...props.values, ...props.options])];
  return (
    <select
      class="filter-multi"
      multiple
      size={Math.min(6, Math.max(2, options.length))}
      aria-label={props.label}
      onChange={(e) =>
        props.onChange([...e.currentTarget.selectedOptions].map((option) => option.value))
      }
    >
      {options.map((name) => (
        <option key={name} value={name} selected={props.values.includes(name)}>
          {name}
        </option>
      ))}
    </select>
  );
}

function NumberField(props: { value: number; onChange: (v: number) => void }) {
  return (
    <input
      class="filter-number"
      type="number"
      step="any"
      aria-label={t('filter.value')}
      value={Number.isFinite(props.value) ? String(props.value) : ''}
      onInput={(e) => {
        const text = e.currentTarget.value.trim();
        props.onChange(text === '' ? NaN : Number(text));
      }}
    />
  );
}

// An operator and a number: the fields of every numeric comparison rule.
function Comparison(props: { rule: Extract<FilterRule, { value: number }>; onChange: Change }) {
  const { rule, onChange } = props;
  return (
    <>
      <OpSelect
        ops={NUMERIC_OPS}
        value={rule.op}
        onChange={(op) => onChange({ ...rule, op } as FilterRule)}
      />
      <NumberField value={rule.value} onChange={(value) => onChange({ ...rule, value })} />
    </>
  );
}

// A pick from a fixed list whose texts live under one translation namespace.
function ChoiceSelect(props: {
  label: string;
  choices: readonly string[];
  textKey: string;
  value: string;
  onChange: (choice: string) => void;
}) {
  return (
    <select
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(inputValue(e))}
    >
      {props.choices.map((c) => (
        <option key={c} value={c}>
          {t(`${props.textKey}.${c}`)}
        </option>
      ))}
    </select>
  );
}

function TextField(props: {
  label: string;
  value: string;
  list?: string;
  onChange: (v: string) => void;
}) {
  return (
    <input
      class="filter-text"
      type="text"
      aria-label={props.label}
      placeholder={props.label}
      value={props.value}
      {...(props.list ? { list: props.list } : {})}
      onInput={(e) => props.onChange(e.currentTarget.value)}
    />
  );
}

// A text field offering the given names as it is typed in.
function SuggestField(props: {
  label: string;
  value: string;
  listId: string;
  options: readonly string[];
  onChange: (v: string) => void;
}) {
  return (
    <>
      <TextField
        label={props.label}
        value={props.value}
        list={props.listId}
        onChange={props.onChange}
      />
      <datalist id={props.listId}>
        {props.options.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
    </>
  );
}

// The names in one set, or in every set while none is named.
function namesIn(sets: Map<string, Set<string>>, setName: string | undefined): Set<string> {
  return sets.get(setName ?? '') ?? new Set([...sets.values()].flatMap((s) => [...s]));
}

function RegexSwitch(props: { checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label class="filter-regex">
      <input
        type="checkbox"
        checked={props.checked}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
      {t('filter.regex')}
    </label>
  );
}

function withRegex<T extends FilterRule>(rule: T, on: boolean): T {
  const next = { ...rule } as T & { regex?: boolean };
  if (on) next.regex = true;
  else delete next.regex;
  return next;
}

function Fields(props: { rule: FilterRule; index: number; data: PickerData; onChange: Change }) {
  const { rule, data, onChange } = props;
  const listId = (what: string) => `filter-${what}-${props.index}`;
  switch (rule.kind) {
    case 'ifcType':
    case 'storey':
    case 'predefinedType':
      return (
        <>
          <OpSelect
            ops={SET_OPS}
            value={rule.op}
            onChange={(op) => onChange({ ...rule, op } as FilterRule)}
          />
          {rule.kind === 'predefinedType' ? (
            <TextField
              label={t('filter.value')}
              value={rule.values.join(', ')}
              onChange={(v) =>
                onChange({
                  ...rule,
                  values: v
                    .split(',')
                    .map((s) => s.trim())
                    .filter((s) => s),
                })
              }
            />
          ) : (
            <MultiPick
              label={rule.kind === 'ifcType' ? t('filter.classes') : t('filter.storeys')}
              options={rule.kind === 'ifcType' ? data.classes : data.storeys}
              values={rule.values}
              onChange={(values) => onChange({ ...rule, values })}
            />
          )}
        </>
      );
    case 'name':
    case 'description':
    case 'tag':
    case 'material':
      return (
        <>
          <OpSelect
            ops={TEXT_OPS}
            value={rule.op}
            onChange={(op) => onChange({ ...rule, op } as FilterRule)}
          />
          <TextField
            label={t('filter.value')}
            value={rule.value}
            onChange={(value) => onChange({ ...rule, value })}
          />
          <RegexSwitch
            checked={rule.regex === true}
            onChange={(on) => onChange(withRegex(rule, on))}
          />
        </>
      );
    case 'classification':
      return (
        <>
          <TextField
            label={t('filter.system')}
            value={rule.system ?? ''}
            onChange={(system) => onChange({ ...rule, system })}
          />
          <OpSelect
            ops={CLASSIFICATION_OPS}
            value={rule.op}
            onChange={(op) => onChange({ ...rule, op } as FilterRule)}
          />
          {rule.op === 'isSet' || rule.op === 'isNotSet' ? null : (
            <>
              <TextField
                label={t('filter.value')}
                value={rule.value}
                onChange={(value) => onChange({ ...rule, value })}
              />
              <RegexSwitch
                checked={rule.regex === true}
                onChange={(on) => onChange(withRegex(rule, on))}
              />
            </>
          )}
        </>
      );
    case 'property': {
      const names = namesIn(data.propertySets, rule.setName);
      const textOp = (TEXT_OPS as readonly string[]).includes(rule.op);
      return (
        <>
          <SuggestField
            label={t('filter.setName')}
            value={rule.setName ?? ''}
            listId={listId('psets')}
            options={[...data.propertySets.keys()]}
            onChange={(setName) => onChange({ ...rule, setName })}
          />
          <SuggestField
            label={t('filter.propertyName')}
            value={rule.propertyName}
            listId={listId('props')}
            options={[...names]}
            onChange={(propertyName) => onChange({ ...rule, propertyName })}
          />
          <OpSelect
            ops={PROPERTY_OPS}
            value={rule.op}
            onChange={(op) =>
              onChange(
                withRegex(
                  { ...rule, op } as FilterRule,
                  rule.regex === true && (TEXT_OPS as readonly string[]).includes(op),
                ),
              )
            }
          />
          {rule.op === 'isSet' || rule.op === 'isNotSet' ? null : (
            <TextField
              label={t('filter.value')}
              value={String(rule.value)}
              onChange={(value) => onChange({ ...rule, value })}
            />
          )}
          {textOp ? (
            <RegexSwitch
              checked={rule.regex === true}
              onChange={(on) => onChange(withRegex(rule, on))}
            />
          ) : null}
        </>
      );
    }
    case 'quantity': {
      const names = namesIn(data.quantitySets, rule.setName);
      return (
        <>
          <SuggestField
            label={t('filter.setName')}
            value={rule.setName ?? ''}
            listId={listId('qsets')}
            options={[...data.quantitySets.keys()]}
            onChange={(setName) => onChange({ ...rule, setName })}
          />
          <SuggestField
            label={t('filter.quantityName')}
            value={rule.quantityName}
            listId={listId('quants')}
            options={[...names]}
            onChange={(quantityName) => onChange({ ...rule, quantityName })}
          />
          <Comparison rule={rule} onChange={onChange} />
        </>
      );
    }
    case 'elevation':
    case 'triangles':
      return <Comparison rule={rule} onChange={onChange} />;
    case 'dimension':
      return (
        <>
          <ChoiceSelect
            label={t('filter.kinds.dimension')}
            choices={DIMENSION_MEASURES}
            textKey="filter.measures"
            value={rule.measure}
            onChange={(measure) => onChange({ ...rule, measure } as FilterRule)}
          />
          <Comparison rule={rule} onChange={onChange} />
        </>
      );
    case 'worldCoord':
      return (
        <>
          <ChoiceSelect
            label={t('filter.kinds.worldCoord')}
            choices={WORLD_AXES}
            textKey="filter.axes"
            value={rule.axis}
            onChange={(axis) => onChange({ ...rule, axis } as FilterRule)}
          />
          <Comparison rule={rule} onChange={onChange} />
        </>
      );
    case 'ids':
      return (
        <>
          <ChoiceSelect
            label={t('filter.kinds.ids')}
            choices={IDS_STATUSES}
            textKey="filter.statuses"
            value={rule.status}
            onChange={(status) => onChange({ ...rule, status } as FilterRule)}
          />
          <TextField
            label={t('filter.specId')}
            value={rule.specId}
            onChange={(specId) => onChange({ ...rule, specId })}
          />
        </>
      );
    case 'group':
      return null;
  }
}

export function RuleRow(props: {
  rule: FilterRule;
  index: number;
  data: PickerData;
  onChange: Change;
  onRemove: () => void;
}) {
  return (
    <li class="filter-rule" data-rule-kind={props.rule.kind}>
      <span class="filter-rule-kind">{kindLabel(props.rule.kind)}</span>
      <Fields rule={props.rule} index={props.index} data={props.data} onChange={props.onChange} />
      <button
        type="button"
        class="filter-rule-remove"
        aria-label={t('filter.removeRule')}
        title={t('filter.removeRule')}
        onClick={props.onRemove}
      >
        ×
      </button>
    </li>
  );
}
