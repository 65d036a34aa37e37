import { PLATFORMS } from "../api/api";
import { AccountLine, PlatformGlyph, Spinner } from "../components/components";
import { IconLock, IconPin } from "../components/icons";
import { useTexts } from "../i18n/i18n";
import { MaxViewersEditor } from "./MaxViewersEditor";
import type { AccountController } from "./usePlatformAccount";

export interface AccountCardProps {
  ctl: AccountController;
  token: string;
  onGoSetup: () => void;
}

const slugOf = (v: { slug?: unknown } | null | undefined) => (typeof v?.slug === "string" && v.slug !== "" ? v.slug : null);
const textOr = (v: unknown) => (typeof v === "string" ? v : null);

/** One platform on the profile: the linked channel with its viewer cap, and the watching account's actions. */
export function AccountCard({ ctl, token, onGoSetup }: AccountCardProps) {
  const { t } = useTexts();
  const p = ctl.platform;
  const name = PLATFORMS[p].label;
  const st = ctl.status;
  const connected = st?.connected === true;
  const account = st?.account ?? null;
  const watch = st?.watch ?? null;
  const oauth = st?.oauthConfigured === true;
  const claimMode = st?.showcaseMode === "claim";
  const accSlug = slugOf(account);
  const watchSlug = slugOf(watch);
  const maxViewers = typeof account?.maxViewers === "number" ? account.maxViewers : null;

  return (
    <section className={`card account-card plat-card-${p}`}>
      <div className="card-head">
        <span className={`icon-badge plat-${p}`}>
          <PlatformGlyph platform={p} />
        </span>
        <span className="card-title grow">{name}</span>
        <span className={connected ? "chip chip-ok" : "chip"}>
          <span className="chip-dot" />
          {connected ? t("plat.connected") : t("plat.notConnected")}
        </span>
      </div>
      {st === null && !ctl.err ? (
        <div className="loading-row">
          <Spinner size={16} /> {t("common.loading")}
        </div>
      ) : (
        <>
          <div className="acc-section">
            <div className="field-label">{t("acc.showcaseLabel")}</div>
            {connected ? (
              <>
                <div className="row-gap">
                  {accSlug ? (
                    <AccountLine acc={{ platform: p, slug: accSlug, avatar: textOr(account?.avatar), url: textOr(account?.url) }} />
                  ) : null}
                  {account?.pinned === true ? (
                    <span className="chip chip-ok" title={t("plat.pinnedHint", { name })}>
                      <IconPin size={12} /> {t("plat.pinned")}
                    </span>
                  ) : null}
                  <span className="lock-hint" title={t("plat.disconnectLocked")}>
                    <IconLock size={13} />
                  </span>
                </div>
                <MaxViewersEditor token={token} platform={p} initial={maxViewers} />
              </>
            ) : (
              <div className="acc-empty">
                <span className="grow">{t("acc.noChannel")}</span>
                <button type="button" className="btn btn-sm btn-secondary" onClick={onGoSetup}>
                  {t("acc.linkNow")}
                </button>
              </div>
            )}
          </div>
          <div className="acc-section">
            <div className="field-label">{t("acc.watchLabel")}</div>
            {watch && watchSlug ? (
              <AccountLine acc={{ platform: p, slug: watchSlug, avatar: textOr(watch.avatar), url: textOr(watch.url) }} />
            ) : (
              <span className="muted">{t("plat.watchUnknown")}</span>
            )}
            {ctl.swapping ? (
              <div className="notice notice-info swap-notice">
                <span>{t("plat.swapHint", { name })}</span>
                <div className="row-gap">
                  <button type="button" className={`btn btn-sm btn-${p}`} onClick={() => void ctl.signIn()}>
                    {t("plat.swapDone")}
                  </button>
                  <button type="button" className="btn btn-sm btn-ghost" onClick={ctl.cancelSwap}>
                    {t("plat.cancel")}
                  </button>
                </div>
              </div>
            ) : (
              <div className="row-gap">
                {!watch ? (
                  <button type="button" className="btn btn-sm btn-secondary" disabled={!oauth} onClick={() => void ctl.signIn()}>
                    {claimMode ? t("plat.watchSignIn") : t("acc.identify")}
                  </button>
                ) : null}
                <button type="button" className="btn btn-sm btn-secondary" disabled={!oauth} onClick={() => void ctl.startSwap()}>
                  {t("plat.swap")}
                </button>
                <button
                  type="button"
                  className="btn btn-sm btn-ghost"
                  title={t("plat.resetHint", { name })}
                  disabled={!oauth || ctl.resetting}
                  onClick={() => void ctl.resetLogin()}
                >
                  {ctl.resetting ? <Spinner size={14} /> : null}
                  {t("plat.reset")}
                </button>
              </div>
            )}
            <p className="muted small">{t("acc.watchHint", { name })}</p>
          </div>
        </>
      )}
      {ctl.err ? <p className="form-err">{ctl.err}</p> : null}
    </section>
  );
}
