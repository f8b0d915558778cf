// A multi-selection: its count and classes, the attributes and property values every selected
// element shares, and (in edit mode) fields that set a shared value on all of them.

import type { EditStore } from '../../data/edit_store';
import { t, tf } from '../../translations';
import { TextField, type InvalidFields } from './edit_fields';
import { enumValue, inferEditType, isIfcClassName } from './edit_values';
import type { MultiSummary } from './multi';
import { CombineTool } from './AssemblyTools';
import { PropertyValueRow, PropRow } from './PropRow';

const ATTRS = [
  ['name', 'Name', 'properties.name'],
  ['description', 'Description', 'properties.description'],
  ['tag', 'Tag', 'properties.tag'],
  ['predefined', 'PredefinedType', 'properties.predefined'],
] as const;

export function MultiView(props: {
  multi: MultiSummary;
  edits: EditStore;
  editMode: boolean;
  invalid: InvalidFields;
  setInvalid: (next: InvalidFields) => void;
  assemblyToolsEnabled?: boolean;
}) {
  const { multi, edits, editMode } = props;
  const sets = Object.entries(multi.props);
  const every = (f: (id: number) => void) => multi.ids.forEach(f);
  const key = multi.ids.join(',');
  return (
    <div class="prop-multi" data-count={multi.count}>
      <header class="prop-head">
        <div class="prop-title">{tf('properties.selectedCount', { count: multi.count })}</div>
        <div class="prop-subtitle">{multi.classLabel}</div>
      </header>
      {editMode && props.assemblyToolsEnabled ? (
        <CombineTool ids={multi.ids} edits={edits} />
      ) : null}
      <section class="prop-section">
        {editMode ? (
          <PropRow label={t('properties.class')} value={multi.sharedClass}>
            <input
              key={`${key}:class`}
              class="prop-input"
              title={t('properties.reassignClass')}
              defaultValue={multi.sharedClass ?? ''}
              onChange={(e) => {
                const text = (e.currentTarget as HTMLInputElement).value.trim();
                if (isIfcClassName(text)) every((id) => edits.setEntityType(id, text));
              }}
            />
          </PropRow>
        ) : (
          <PropRow label={t('properties.class')} value={multi.sharedClass ?? multi.classLabel} />
        )}
        {ATTRS.map(([field, attr, label]) => {
          const value = multi.attrs[field];
          return editMode ? (
            <PropRow key={field} label={t(label)} value={value}>
              <TextField
                key={`${key}:${attr}`}
                name={attr}
                value={value ?? ''}
                onCommit={(text) =>
                  every((id) =>
                    edits.setAttribute(id, attr, field === 'predefined' ? enumValue(text) : text),
                  )
                }
              />
            </PropRow>
          ) : (
            <PropRow key={field} label={t(label)} value={value} />
          );
        })}
      </section>
      {sets.length === 0 ? <p class="prop-note">{t('properties.noCommon')}</p> : null}
      {sets.map(([set, values]) => (
        <section class="prop-section" key={set} data-section={`pset:${set}`}>
          <div class="prop-section-head">{set}</div>
          {Object.entries(values).map(([name, value]) => {
            const type = inferEditType(value);
            return (
              <PropertyValueRow
                key={name}
                owner={key}
                set={set}
                name={name}
                value={value}
                shown={multi.propsShown?.[set]?.[name]}
                type={type}
                editMode={editMode}
                invalid={props.invalid}
                setInvalid={props.setInvalid}
                onCommit={(v, vt) => every((id) => edits.setProperty(id, set, name, v, vt))}
              />
            );
          })}
        </section>
      ))}
    </div>
  );
}
