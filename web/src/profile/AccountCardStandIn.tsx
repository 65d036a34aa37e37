// Stand-in for the accounts feature's AccountCard, with the same properties, until that card is wired in.
import { AccountLine, PlatformBadge } from "../components/components";
import type { AccountController } from "../root/pages";
import { linkedAccounts } from "./profileData";

export interface AccountCardProps {
  ctl: AccountController;
  token: string;
  onGoSetup: () => void;
}

export function AccountCardStandIn({ ctl }: AccountCardProps) {
  const acc = linkedAccounts([ctl])[0];
  return (
    <div className="card" data-stand-in="AccountCard">
      <PlatformBadge platform={ctl.platform} />
      {acc ? <AccountLine acc={acc} /> : null}
    </div>
  );
}
