#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2) with the ordinary
# dotnet client into a cache outside the clone and prints the package folder, which
# holds build/native/include/WebView2.h and runtimes/win-x64/native/WebView2Loader.dll.
# Exits 3 with the reason on standard error when it cannot: no dotnet client, or the
# restore failed.
set -euo pipefail

version="1.0.2903.40"
cache="${TOLVANE_WEBVIEW2_CACHE:-/var/cache/tolvane-webview2}"
package="$cache/packages/microsoft.web.webview2/$version"

if [ -f "$package/build/native/include/WebView2.h" ] &&
   [ -f "$package/runtimes/win-x64/native/WebView2Loader.dll" ]; then
  echo "$package"
  exit 0
fi

if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2-sdk: no 'dotnet' client on this machine (Debian has no package for it);" \
       "the WebView2 SDK cannot be restored from NuGet" >&2
  exit 3
fi

# The project only carries the package reference: nothing is ever built from it.
project_dir="$cache/restore-$version"
mkdir -p "$project_dir"
cat >"$project_dir/webview2-sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
PROJECT

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
if ! log="$(dotnet restore "$project_dir/webview2-sdk.csproj" --packages "$cache/packages" 2>&1)"; then
  echo "$log" >&2
  echo "webview2-sdk: 'dotnet restore' of Microsoft.Web.WebView2 $version failed" >&2
  exit 3
fi
if [ ! -f "$package/build/native/include/WebView2.h" ]; then
  echo "webview2-sdk: the restored package lacks build/native/include/WebView2.h" >&2
  exit 3
fi
echo "$package"
