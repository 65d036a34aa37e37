import { useEffect, useId, useRef, useState } from "react";
import { PLATFORMS, setMaxViewers, type PlatformKey } from "../api/api";
import { errorText } from "../bridge/core";
import { IconCheck, IconEye } from "../components/icons";
import { useTexts } from "../i18n/i18n";

export interface MaxViewersEditorProps {
  token: string;
  platform: PlatformKey;
  /** The account's saved maximum; 0 or null means no cap. */
  initial: number | null;
}

const SAVED_MARK_MS = 2_000;

/** The field's text read as a whole number from its start: "12.7" is 12, "abc" and "" are 0. */
export function readWhole(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

const shown = (n: number | null | undefined) => (n ? String(n) : "");

export function MaxViewersEditor({ token, platform, initial }: MaxViewersEditorProps) {
  const { t } = useTexts();
  const id = useId();
  const [text, setText] = useState(() => shown(initial));
  const [edited, setEdited] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");
  const [seenInitial, setSeenInitial] = useState(initial);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  // A new saved value from the backend replaces the field unless the member is typing.
  if (initial !== seenInitial) {
    setSeenInitial(initial);
    if (!edited) setText(shown(initial));
  }

  const value = readWhole(text);
  const changed = value !== (initial ?? 0);
  const canSave = changed || saved;

  const save = async () => {
    const max = Math.max(0, value);
    setError("");
    try {
      await setMaxViewers(token, platform, max);
      setText(shown(max));
      setEdited(false);
      setSaved(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="max-viewers">
      <label className="field-label" htmlFor={id}>
        <IconEye size={14} /> {t("plat.maxViews")}
      </label>
      <div className="field-row">
        <input
          id={id}
          className="input-num"
          type="number"
          min={0}
          step={1}
          inputMode="numeric"
          placeholder={t("plat.maxViewsNone")}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setEdited(true);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && canSave) void save();
          }}
        />
        <button type="button" className="btn btn-secondary" disabled={!canSave} onClick={() => void save()}>
          {saved ? (
            <>
              <IconCheck size={14} /> {t("common.saved")}
            </>
          ) : (
            t("common.save")
          )}
        </button>
      </div>
      <p className="muted small">{t("plat.maxViewsHint", { name: PLATFORMS[platform].label })}</p>
      {error ? <p className="form-err">{error}</p> : null}
    </div>
  );
}
