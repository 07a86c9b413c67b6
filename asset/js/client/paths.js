// Folder and entry paths as the page's links and the server's routes spell them.

function decodePart(part) {
    try {
        return decodeURIComponent(part);
    } catch (e) {
        return part;
    }
}

// The non-empty components of a folder, each in the encoded form our own links use, so that
// a fragment typed by hand (a raw "&", "+" or "%") names the same folder as a link would.
function folderParts(folder) {
    var parts = [];
    var pieces = folder.split('/');
    for (var i = 0; i < pieces.length; i++) {
        if (pieces[i] !== '') {
            parts.push(encodeURIComponent(decodePart(pieces[i])));
        }
    }
    return parts;
}

// The current folder: the URL fragment without "#", read from the address as sent.
function currentFolder() {
    var href = window.location.href;
    var hash = href.indexOf('#');
    var folder = hash < 0 ? '' : href.substring(hash + 1);
    var parts = folderParts(folder);
    if (!parts.length) {
        return '';
    }
    return (folder.charAt(0) === '/' ? '/' : '') + parts.join('/');
}

function entryPath(folder, name) {
    return folder + '/' + encodeURIComponent(name);
}

function downloadAddress(path) {
    return window.location.protocol + '//' + window.location.host + '/shared/' + path;
}

// The name of an entry path: after its last "/", else after its last "\", decoded.
function lastName(path) {
    var slash = path.lastIndexOf('/');
    if (slash < 0) {
        slash = path.lastIndexOf('\\');
    }
    return decodePart(path.substring(slash + 1));
}

function hasLetter(mask, letter) {
    return typeof mask === 'string' && mask.indexOf(letter) >= 0;
}
