import { memo, useCallback, useEffect, useRef, useState } from "react";
import { fetchSwapsProfile, saveSwapsProfile } from "../api/api";
import { Spinner, SwitchRow } from "../components/components";
import { IconCheck, IconSwap } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { MESSAGE_MAX, normaliseProfile, PROFILE_DEFAULTS, type SwapsProfileForm } from "./rules";
import { Stepper } from "./Stepper";

const SAVED_MS = 1800;

interface ProfileState {
  form: SwapsProfileForm;
  snapshot: string | null; // the JSON of what the backend last read or accepted
  saving: boolean;
  saved: boolean;
}

/** The swap profile form: read at start and at every new token, saved whole on request. */
export function useSwapsProfileForm(token: string) {
  const [state, setState] = useState<ProfileState>({ form: PROFILE_DEFAULTS, snapshot: null, saving: false, saved: false });
  // Replies land between renders; they decide on the newest state, which the ref always holds.
  const cur = useRef(state);
  const saves = useRef(0);
  const mounted = useRef(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const update = useCallback((fn: (s: ProfileState) => ProfileState) => {
    cur.current = fn(cur.current);
    setState(cur.current);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  useEffect(() => {
    let live = true;
    const savesAtStart = saves.current;
    fetchSwapsProfile(token).then(
      (reply) => {
        // A read asked before a save may carry the values from before it.
        if (!live || saves.current !== savesAtStart) return;
        const next = normaliseProfile(reply);
        const json = JSON.stringify(next);
        update((s) => {
          const dirty = s.snapshot !== null && JSON.stringify(s.form) !== s.snapshot;
          return dirty || s.saving ? { ...s, snapshot: json } : { ...s, form: next, snapshot: json };
        });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [token, update]);

  const setField = useCallback(
    <K extends keyof SwapsProfileForm>(key: K, value: SwapsProfileForm[K]) => update((s) => ({ ...s, form: { ...s.form, [key]: value } })),
    [update],
  );

  const save = useCallback(() => {
    const s = cur.current;
    if (s.saving || s.snapshot === null) return;
    const sent = s.form;
    const sentJson = JSON.stringify(sent);
    if (sentJson === s.snapshot) return;
    saves.current++;
    clearTimeout(savedTimer.current);
    update((x) => ({ ...x, saving: true, saved: false }));
    saveSwapsProfile(token, sent).then(
      () => {
        if (!mounted.current) return;
        // What was typed while the request was out stays unsaved.
        update((x) => ({ ...x, snapshot: sentJson, saving: false, saved: true }));
        savedTimer.current = setTimeout(() => update((x) => ({ ...x, saved: false })), SAVED_MS);
      },
      () => {
        if (mounted.current) update((x) => ({ ...x, saving: false }));
      },
    );
  }, [token, update]);

  const dirty = state.snapshot !== null && JSON.stringify(state.form) !== state.snapshot;
  return { ...state, dirty, setField, save };
}

function Card({ token }: { token: string }) {
  const { t } = useTexts();
  const p = useSwapsProfileForm(token);
  const { form } = p;
  return (
    <section className="card swap-profile">
      <div className="card-head">
        <span className="icon-badge accent">
          <IconSwap />
        </span>
        <h3 className="card-title">{t("swap.availTitle")}</h3>
      </div>
      <div className="swap-profile-body">
        <SwitchRow
          checked={form.available}
          onChange={() => p.setField("available", !form.available)}
          label={t("swap.available")}
          hint={form.available ? t("swap.availableOn") : t("swap.availableOff")}
        />
        <div className="field">
          <span className="field-label">{t("swap.quantity")}</span>
          <Stepper value={form.quantity} onChange={(v) => p.setField("quantity", v)} label={t("swap.quantity")} />
          <span className="muted small">{t("swap.quantityHint")}</span>
        </div>
        <SwitchRow
          checked={form.autoAccept}
          onChange={() => p.setField("autoAccept", !form.autoAccept)}
          label={t("swap.autoAccept")}
          hint={t("swap.autoAcceptHint")}
        />
        <label className="field">
          <span className="field-label">{t("swap.message")}</span>
          <input
            type="text"
            maxLength={MESSAGE_MAX}
            placeholder={t("swap.messagePlaceholder")}
            value={form.message}
            onChange={(e) => p.setField("message", e.target.value)}
          />
        </label>
        <button type="button" className="btn btn-primary btn-block" disabled={!p.dirty || p.saving} onClick={p.save}>
          {p.saving ? (
            <Spinner size={14} />
          ) : p.saved ? (
            <>
              <IconCheck size={15} /> {t("swap.saved")}
            </>
          ) : (
            t("common.save")
          )}
        </button>
      </div>
    </section>
  );
}

export const ProfileCard = memo(Card);
