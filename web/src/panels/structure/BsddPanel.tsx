// The data-dictionary panel: the bSDD class of an IFC type and its standard sets, added to every
// element of the type. Every text from the service is shown as text, never as markup.

import { useEffect, useState } from 'preact/hooks';
import { editStore } from '../../data/edit_store';
import { pageModels, type PageModel } from '../../data/sync/models';
import { t, tf } from '../../translations';
import {
  addFromClass,
  bsddAddress,
  bsddPropertyName,
  dictionaryLabel,
  isQuantitySet,
  setBsddAddress,
  setsOf,
  type BsddProperty,
} from './bsdd';
import { bsddState, chooseDictionary, loadDictionaries, lookup, patchBsdd } from './bsdd_state';
import { ElementReader } from './operations';
import { fetchTargetRecords } from './state';

/** Every element of an IFC class in every loaded model. */
export function typeTargets(ifcClass: string, models: readonly PageModel[]): number[] {
  const wanted = new Set([ifcClass.trim().toUpperCase()]);
  if (ifcClass.trim() === '') return [];
  return models.flatMap((m) => m.store.idsOfTypes(wanted).map((id) => id + m.offset));
}

/** True when every target has the property already (as a property or a quantity). */
function present(
  reader: ElementReader,
  targets: readonly number[],
  set: string,
  p: BsddProperty,
): boolean {
  const name = bsddPropertyName(p);
  if (targets.length === 0) return false;
  return targets.every((id) => {
    if (reader.property(id, set, name)) return true;
    return (editStore.quantitiesFor(id) ?? []).some(
      (s) => s.name === set && s.quantities.some((q) => q.name === name),
    );
  });
}

export function BsddPanel() {
  const s = bsddState.value;
  const models = pageModels.value;
  void editStore.version.value;
  const [address, setAddress] = useState(() => bsddAddress() ?? '');
  const configured = bsddAddress() !== null;
  const targets = s.found ? typeTargets(s.ifcClass, models) : [];
  const [, setFetched] = useState(0);

  useEffect(() => {
    if (configured) void loadDictionaries();
  }, [configured, address]);
  useEffect(() => {
    if (targets.length === 0) return;
    void fetchTargetRecords(targets, models).then(() => setFetched((n) => n + 1));
  }, [s.found, models]);

  const reader = new ElementReader(models, editStore);
  const sets = s.found ? [...setsOf(s.found)] : [];
  const all = sets.flatMap(([set, props]) => props.map((p) => present(reader, targets, set, p)));

  return (
    <div class="bsdd-panel" data-panel="bsdd">
      <h2 class="panel-title">{t('structure.bsdd.title')}</h2>
      <label class="structure-field">
        {t('structure.bsdd.address')}
        <input
          type="url"
          data-bsdd-address
          value={address}
          placeholder="https://"
          onChange={(e) => {
            setBsddAddress(e.currentTarget.value);
            setAddress(bsddAddress() ?? '');
          }}
        />
      </label>
      {!configured ? (
        <p class="bsdd-unset" data-bsdd-unset>
          {t('structure.bsdd.noService')}
        </p>
      ) : (
        <>
          <label class="structure-field">
            {t('structure.bsdd.dictionary')}
            <select
              data-bsdd-dictionary
              value={s.dictionary}
              onChange={(e) => chooseDictionary(e.currentTarget.value)}
            >
              {s.dictionaries.map((d) => (
                <option key={d.uri} value={d.uri}>
                  {dictionaryLabel(d)}
                </option>
              ))}
            </select>
          </label>
          <label class="structure-field">
            {t('structure.bsdd.ifcClass')}
            <input
              type="text"
              data-bsdd-class
              value={s.ifcClass}
              placeholder="IfcWall"
              onInput={(e) => patchBsdd({ ifcClass: e.currentTarget.value })}
            />
          </label>
          <button type="button" data-bsdd-lookup disabled={s.loading} onClick={() => void lookup()}>
            {s.loading ? t('structure.bsdd.looking') : t('structure.bsdd.lookup')}
          </button>
          {s.error && (
            <p class="structure-error" role="alert" data-bsdd-error>
              {s.error}
            </p>
          )}
          {s.none && <p data-bsdd-none>{t('structure.bsdd.noClass')}</p>}
          {s.found && (
            <div class="bsdd-class" data-bsdd-found>
              <h3 data-bsdd-name>{s.found.name || s.found.code}</h3>
              {s.found.definition && <p class="bsdd-definition">{s.found.definition}</p>}
              <p data-bsdd-tally>
                {tf('structure.bsdd.tally', {
                  present: all.filter(Boolean).length,
                  total: all.length,
                })}{' '}
                · {tf('structure.bsdd.targets', { n: targets.length })}
              </p>
              {sets.map(([set, props]) => (
                <section key={set} class="bsdd-set" data-bsdd-set={set}>
                  <h4>
                    {set}
                    {isQuantitySet(set) ? ` (${t('structure.bsdd.quantities')})` : ''}
                  </h4>
                  <button
                    type="button"
                    data-bsdd-add-set={set}
                    disabled={targets.length === 0}
                    onClick={() =>
                      patchBsdd({ added: addFromClass(set, props, targets, editStore) })
                    }
                  >
                    {t('structure.bsdd.addSet')}
                  </button>
                  <ul>
                    {props.map((p) => (
                      <li key={bsddPropertyName(p)} title={p.description}>
                        <span class={present(reader, targets, set, p) ? 'bsdd-present' : ''}>
                          {bsddPropertyName(p)}
                          {p.dataType ? ` · ${p.dataType}` : ''}
                        </span>
                        <button
                          type="button"
                          data-bsdd-add-property={bsddPropertyName(p)}
                          disabled={targets.length === 0}
                          onClick={() =>
                            patchBsdd({ added: addFromClass(set, [p], targets, editStore) })
                          }
                        >
                          {t('structure.bsdd.addProperty')}
                        </button>
                      </li>
                    ))}
                  </ul>
                </section>
              ))}
              {s.added !== null && (
                <p role="status" data-bsdd-added>
                  {`${t('structure.edited')} ${s.added}`}
                </p>
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}
