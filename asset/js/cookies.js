/* Cookie helpers for the page. The session cookie itself is HttpOnly: only "user" is read. */

function setCookie(name, value) {
    var expires = new Date();
    expires.setTime(expires.getTime() + 100 * 24 * 60 * 60 * 1000);
    document.cookie = name + '=' + encodeURIComponent(value) + '; expires=' + expires.toUTCString() + '; path=/';
}

function getCookie(name) {
    var pairs = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < pairs.length; i++) {
        var pair = pairs[i].replace(/^ +/, '');
        var eq = pair.indexOf('=');
        if (eq < 0 || pair.substring(0, eq) !== name) {
            continue;
        }
        var value = pair.substring(eq + 1);
        // A value with a blank or a comma comes quoted.
        if (value.length >= 2 && value.charAt(0) === '"' && value.charAt(value.length - 1) === '"') {
            value = value.substring(1, value.length - 1);
        }
        try {
            return decodeURIComponent(value);
        } catch (e) {
            return value;
        }
    }
    return null;
}

function delCookie(name) {
    var value = getCookie(name);
    if (value !== null) {
        document.cookie = name + '=' + encodeURIComponent(value) + '; expires=' + new Date(0).toUTCString() + '; path=/';
    }
}
